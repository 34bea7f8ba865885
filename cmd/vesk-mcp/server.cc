#include "cmd/vesk-mcp/server.h"

#include <csignal>
#include <cstring>
#include <span>
#include <utility>

#include "cmd/vesk-mcp/cli.h"
#include "cmd/vesk-mcp/tools.h"
#include "tarvel/io/system.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp {
namespace {

// Diagnostics are best effort: there is nowhere left to report a failing standard error.
void report(io::Writer& err, std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line += text;
  line += '\n';
  (void)err.Write(line);
}

Reply ping(const ToolContext& /*context*/, std::string_view /*params*/) { return std::string("{}"); }

enum class Answer { WhenIdGiven, Never };

struct Method {
  std::string_view name;
  Reply (*handle)(const ToolContext& context, std::string_view params);
  Answer answer;
};

// Every method the server knows. "notifications/initialized" is never answered, even
// when a client sends it with an id. Only the tools need the server's settings.
constexpr Method kMethods[] = {
    {"initialize", [](const ToolContext&, std::string_view params) { return handleInitialize(params); },
     Answer::WhenIdGiven},
    {"tools/list", [](const ToolContext&, std::string_view params) { return handleToolsList(params); },
     Answer::WhenIdGiven},
    {"tools/call", [](const ToolContext& context, std::string_view params) { return handleToolsCall(params, context); },
     Answer::WhenIdGiven},
    {"ping", ping, Answer::WhenIdGiven},
    {"notifications/initialized", ping, Answer::Never},
};

const Method* findMethod(std::string_view name) {
  for (const Method& method : kMethods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

// Drops the rest of a line that is already too long, a buffer load at a time.
LineRead skipTooLong(BufferedInput& input, BufferedInput::Piece piece) {
  while (piece.stop == Stop::BufferFull) piece = input.next();
  return {"", piece.stop, std::move(piece.failure), true};
}

}  // namespace

StandardStreams::StandardStreams()
    : in(io::File::Borrow(0, "stdin")), out(io::File::Borrow(1, "stdout")), err(io::File::Borrow(2, "stderr")) {
  // A closed standard output must not make the first audit log opened "standard output".
  io::ReserveStandardDescriptors();
  // The verifying pass runs on several threads; their heaps must not keep long lines.
  io::MapLargeBuffersApart();
  std::signal(SIGPIPE, SIG_IGN);
}

int run(io::Reader& in, io::Writer& out, io::Writer& err, std::span<const std::string> args) {
  auto options = parseOptions(args, out, err);
  if (!options) return options.error();
  return serve(in, out, err, options->settings);
}

int run(io::Reader& in, io::Writer& out, io::Writer& err) { return run(in, out, err, {}); }

int serve(io::Reader& in, io::Writer& out, io::Writer& err, const ServerSettings& settings) {
  BufferedInput input(in, kInputBufferBytes);
  Server server(out, err, settings);
  try {
    for (;;) {
      LineRead read = readLine(input);
      // Handled before the stop is looked at, so a last line without a line feed counts.
      if (read.tooLong) {
        server.refuseTooLong();
      } else if (!read.line.empty()) {
        server.handleLine(read.line);
      }
      if (read.stop == Stop::EndOfInput) return kExitEndOfInput;
      if (read.stop == Stop::Failure) {
        report(err, "vesk-mcp: read error: ", read.failure->message());
        return kExitReadFailed;
      }
    }
  } catch (const MarshalFault& fault) {
    report(err, "vesk-mcp: marshal internal value: ", fault.message);
    return kExitInternalFault;
  }
}

BufferedInput::BufferedInput(io::Reader& input, std::size_t bufferBytes) : input_(input), buffer_(bufferBytes) {}

BufferedInput::Piece BufferedInput::next() {
  std::size_t searched = 0;  // bytes already known to hold no line feed
  for (;;) {
    const std::string_view pending(buffer_.data() + start_, end_ - start_);
    if (auto lf = pending.find('\n', searched); lf != std::string_view::npos) {
      start_ += lf + 1;
      return {pending.substr(0, lf + 1), Stop::LineFeed, std::nullopt};
    }
    if (failure_ || atEnd_) {
      start_ = end_;
      return {pending, failure_ ? Stop::Failure : Stop::EndOfInput, failure_};
    }
    if (pending.size() == buffer_.size()) {
      start_ = end_;
      return {pending, Stop::BufferFull, std::nullopt};
    }
    searched = pending.size();
    fill();
  }
}

void BufferedInput::fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto free = std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + end_, buffer_.size() - end_);
  auto n = input_.Read(free);
  if (!n) {
    failure_ = n.error();
  } else if (*n == 0) {
    atEnd_ = true;
  } else {
    end_ += *n;
  }
}

LineRead readLine(BufferedInput& input) {
  LineRead read;
  for (;;) {
    BufferedInput::Piece piece = input.next();
    // Checked before the piece is kept, so a line never costs more than the limit.
    if (read.line.size() + piece.bytes.size() > kMaxMessageBytes) return skipTooLong(input, std::move(piece));
    read.line.append(piece.bytes);
    if (piece.stop == Stop::BufferFull) continue;
    read.line.resize(trimNewline(read.line).size());
    read.stop = piece.stop;
    read.failure = std::move(piece.failure);
    return read;
  }
}

std::string_view trimNewline(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

Result<RpcRequest> decodeRequest(std::string_view line) {
  enum Field : std::size_t { kJsonrpc, kId, kMethod, kParams };
  constexpr std::string_view kFields[] = {"jsonrpc", "id", "method", "params"};
  RpcRequest request;
  auto decoded = json::DecodeObject(line, kFields, [&](std::size_t field, json::RawValue value) -> Status {
    switch (field) {
      case kJsonrpc:
        return setString(request.jsonrpc, value);
      case kId:
        // An id of null is no id: such a request is a notification.
        request.id.reset();
        if (value.type == json::Type::Null) return {};
        if (value.text.size() > kMaxIdBytes) return Fail("id longer than " + std::to_string(kMaxIdBytes) + " bytes");
        request.id.emplace(value.text);
        return {};
      case kMethod:
        return setString(request.method, value);
      default:
        request.params.assign(value.text);
        return {};
    }
  });
  if (!decoded) return Fail(decoded.error());
  return request;
}

void Server::handleLine(std::string_view line) {
  auto request = decodeRequest(line);
  if (!request) {
    // The id is not trusted from a line that did not decode, even when it carried one.
    writeError(std::nullopt, RpcError{kParseError, "parse error: " + request.error().message()});
    return;
  }
  Dispatched dispatched = dispatch(*request);
  if (dispatched.noReply) return;
  if (!dispatched.reply) {
    writeError(request->id, dispatched.reply.error());
  } else {
    writeResult(request->id, *dispatched.reply);
  }
}

void Server::refuseTooLong() {
  writeError(std::nullopt,
             RpcError{kParseError, "parse error: message exceeds " + std::to_string(kMaxMessageBytes) + " bytes"});
}

Server::Dispatched Server::dispatch(const RpcRequest& request) const {
  const bool isNotification = !request.id.has_value();
  const std::size_t envelope = resultEnvelopeBytes(request.id);
  const ToolContext context{.settings = settings_,
                            .resultBudget = settings_.maxAnswerBytes > envelope ? settings_.maxAnswerBytes - envelope : 0};
  const Method* method = findMethod(request.method);
  if (method == nullptr) {
    return {fitReply(std::unexpected(RpcError{kMethodNotFound, "method not found: " + request.method}),
                     context.resultBudget),
            isNotification};
  }
  return {fitReply(method->handle(context, request.params), context.resultBudget),
          isNotification || method->answer == Answer::Never};
}

std::size_t resultEnvelopeBytes(std::optional<std::string_view> id) {
  // {"jsonrpc":"2.0","id":ID,"result":RESULT} and the line feed; the id as write copies it.
  constexpr std::string_view kAround = R"({"jsonrpc":"2.0","id":,"result":})";
  return kAround.size() + (id ? json::RawSize(*id) : std::string_view("null").size()) + 1;
}

void Server::writeResult(std::optional<std::string_view> id, std::string_view result) {
  // A success always carries "result", so nothing at all becomes the empty object.
  write(RpcResponse{id, result.empty() ? std::string_view("{}") : result, std::nullopt});
}

void Server::writeError(std::optional<std::string_view> id, const RpcError& error) {
  write(RpcResponse{id, {}, error});
}

void Server::write(const RpcResponse& response) {
  std::string line;
  json::Writer w(line);
  w.BeginObject();
  w.Key("jsonrpc").String("2.0");
  w.Key("id");
  if (response.id) {
    w.Raw(*response.id);
  } else {
    w.Null();
  }
  if (!response.result.empty()) w.Key("result").Raw(response.result);
  if (response.error) {
    w.Key("error").BeginObject().Key("code").Int(response.error->code);
    w.Key("message").String(response.error->message).EndObject();
  }
  w.EndObject();
  if (auto encoded = w.status(); !encoded) {
    report(errOut_, "vesk-mcp: marshal response: ", encoded.error().message());
    return;
  }
  line += '\n';
  if (auto written = out_.Write(line); !written) {
    report(errOut_, "vesk-mcp: write response: ", written.error().message());
  }
}

}  // namespace tarvel::veskmcp
