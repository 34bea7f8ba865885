// Helpers shared by the vesk-mcp tests: an in-memory session through run, a temporary
// folder (cmd/testing), key files, and a look inside a tool-result envelope.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/testing/temp_dir.h"
#include "cmd/vesk-mcp/server.h"
#include "tarvel/audit/keys.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp::testing {

struct Session {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the server over input held in memory, with the command-line arguments args.
inline Session serve(std::string_view input, std::span<const std::string> args = {}) {
  io::StringReader in(input);
  io::StringWriter out;
  io::StringWriter err;
  Session session;
  session.status = run(in, out, err, args);
  session.out = out.text();
  session.err = err.text();
  return session;
}

using cmdtest::TempDir;

inline std::string readFile(const std::string& path) {
  auto content = io::ReadWholeFile(path);
  return content ? *content : std::string("<unreadable: " + content.error().message() + ">");
}

inline void writeFile(const std::string& path, std::string_view content) {
  auto file = io::File::CreateTruncate(path, 0600);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->Write(content).has_value());
}

// text as a JSON string literal.
inline std::string jsonText(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

// A fresh key pair as the PEM files base.key and base.pub in dir; returns base.
inline std::string makeKeyFiles(const TempDir& dir, std::string_view name) {
  auto pair = audit::GenerateKey();
  EXPECT_TRUE(pair.has_value());
  const std::string base = dir.path(name);
  writeFile(base + ".key", audit::MarshalPrivateKeyPEM(pair->privateKey.bytes()).value());
  writeFile(base + ".pub", audit::MarshalPublicKeyPEM(pair->publicKey).value());
  return base;
}

// That reply is the -32602 error whose message begins with want.
inline void expectInvalidParams(const Reply& reply, std::string_view want) {
  ASSERT_FALSE(reply.has_value()) << *reply;
  EXPECT_EQ(reply.error().code, kInvalidParams);
  EXPECT_TRUE(reply.error().message.starts_with(want)) << reply.error().message;
}

// The parts of a tool-result envelope that tests look at.
struct Envelope {
  std::string text;
  bool isError = false;
  std::optional<std::string> structured;  // raw JSON as it was written
};

inline Envelope openEnvelope(std::string_view result) {
  Envelope envelope;
  auto walked = json::ForEachMember(result, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == "isError") envelope.isError = value.text == "true";
    if (key == "structuredContent") envelope.structured = std::string(value.text);
    if (key != "content") return {};
    return json::ForEachMember(value.text.substr(1, value.text.size() - 2), [&](std::string_view k, json::RawValue v) {
      if (k == "text") envelope.text = json::DecodeString(v).value();
      return Status{};
    });
  });
  EXPECT_TRUE(walked.has_value()) << walked.error().message() << " in " << result;
  return envelope;
}

}  // namespace tarvel::veskmcp::testing
