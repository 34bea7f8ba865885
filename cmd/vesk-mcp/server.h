// The transport of vesk-mcp: JSON-RPC 2.0 over the standard streams, one message per
// line. run reads its flags (cli.h), then request lines, routes each by its method name
// and writes at most one response line per request, until the input ends (status 0) or
// cannot be read (1). A line over the size limit is answered with a parse error and
// skipped, without ever being held whole.
// Standard output carries nothing but responses; diagnostics go to standard error.
// One thread, one line at a time, so responses leave in the order of the requests.
// The server keeps no protocol state: every method works at any time. Its settings (which
// paths the tools may use, how long an answer may be, how long a writer waits for a lock)
// are fixed at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "cmd/vesk-mcp/settings.h"
#include "tarvel/base/error.h"
#include "tarvel/io/file.h"
#include "tarvel/io/reader.h"

namespace tarvel::veskmcp {

// Input is read through a buffer of this size; a line is assembled from buffer loads.
inline constexpr std::size_t kInputBufferBytes = 64 * 1024;
// The most bytes one input line may have, its line feed and carriage returns included.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

// The longest id a request may have, as written. Every answer echoes the id, so an id
// must leave room for the answer within the least -max-answer.
inline constexpr std::size_t kMaxIdBytes = 1024;

inline constexpr int kExitEndOfInput = 0;
inline constexpr int kExitReadFailed = 1;
inline constexpr int kExitInternalFault = 2;

// Reads the flags in args (the process's arguments without the program name), then serves
// requests from in until it ends; returns the exit status.
int run(io::Reader& in, io::Writer& out, io::Writer& err, std::span<const std::string> args);
// The same without flags: every path allowed.
int run(io::Reader& in, io::Writer& out, io::Writer& err);

// Serves requests from in until it ends, with these settings.
int serve(io::Reader& in, io::Writer& out, io::Writer& err, const ServerSettings& settings);

// The process's standard streams. Making them also ignores SIGPIPE: a client that closes
// our standard output must not kill the server, whose writes then fail with EPIPE and are
// reported while it keeps serving its input.
struct StandardStreams {
  StandardStreams();
  io::File in;
  io::File out;
  io::File err;
};

// Why a read stopped: at a line feed (more may follow), because the buffer was full, at
// the end of the input, or at a failure.
enum class Stop { LineFeed, BufferFull, EndOfInput, Failure };

// A reader with a fixed buffer that hands out pieces of lines, like a scanner that never
// grows: the caller assembles long lines, so it alone decides how long a line may be.
class BufferedInput {
 public:
  BufferedInput(io::Reader& input, std::size_t bufferBytes);

  struct Piece {
    std::string_view bytes;  // valid until the next call
    Stop stop = Stop::LineFeed;
    std::optional<Error> failure;
  };
  // The bytes up to and including the next line feed, or a full buffer of them, or
  // what is left when the input ends or fails.
  Piece next();

 private:
  void fill();

  io::Reader& input_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
  bool atEnd_ = false;
  std::optional<Error> failure_;
};

struct LineRead {
  std::string line;  // without its line end; to be handled even when the read stopped
  Stop stop = Stop::LineFeed;
  std::optional<Error> failure;
  bool tooLong = false;  // the line had more than kMaxMessageBytes bytes and was dropped
};

// Reads one line. A line longer than kMaxMessageBytes comes back empty and tooLong: it is
// read to its end (its line feed, the end of the input or a failure) a buffer load at a
// time and dropped, so the next line starts where it should.
LineRead readLine(BufferedInput& input);

// Drops every line feed and carriage return at the end, in any mix, and nothing else.
std::string_view trimNewline(std::string_view line);

struct RpcRequest {
  std::string jsonrpc;            // decoded, never checked
  std::optional<std::string> id;  // raw JSON as sent; none when missing or null
  std::string method;
  std::string params;             // raw JSON as sent; empty when missing, "null" when null
};

// One request line. The line null is an empty request; any other non-object, a member of
// the wrong type, or an id longer than kMaxIdBytes, is a fault.
[[nodiscard]] Result<RpcRequest> decodeRequest(std::string_view line);

struct RpcResponse {
  std::optional<std::string_view> id;  // raw JSON; written as null when none
  std::string_view result;             // raw JSON; left out when empty
  std::optional<RpcError> error;
};

class Server {
 public:
  Server(io::Writer& out, io::Writer& errOut, ServerSettings settings = {})
      : out_(out), errOut_(errOut), settings_(std::move(settings)) {}

  // Decodes one line and answers it, or stays silent for a notification.
  void handleLine(std::string_view line);
  // Answers a line that was too long to be read: a parse error without an id.
  void refuseTooLong();

  struct Dispatched {
    Reply reply;
    bool noReply = false;  // a notification, or a method that is never answered
  };
  // Routes by the whole, case-sensitive method name. The handler runs even when nothing
  // will be sent: a tools/call notification still appends its entry.
  Dispatched dispatch(const RpcRequest& request) const;

  void writeResult(std::optional<std::string_view> id, std::string_view result);
  void writeError(std::optional<std::string_view> id, const RpcError& error);
  // Encodes one response and sends it, line feed included, in a single write. A failed
  // write is reported on errOut; the client gets nothing for that request.
  void write(const RpcResponse& response);

 private:
  io::Writer& out_;
  io::Writer& errOut_;
  ServerSettings settings_;
};

// The bytes a success answer adds around its result: the envelope with this id (none:
// null) and the line feed.
std::size_t resultEnvelopeBytes(std::optional<std::string_view> id);

}  // namespace tarvel::veskmcp
