#include "cmd/vesk-mcp/server.h"

int main() {
  tarvel::veskmcp::StandardStreams streams;
  return tarvel::veskmcp::run(streams.in, streams.out, streams.err);
}
