/*
 * Runs the server on standard streams, passing the arguments after the program name.
 */
#include "cmd/vesk-mcp/server.h"

int main(int argc, char** argv) {
  tarvel::veskmcp::StandardStreams streams;
  return tarvel::veskmcp::run(streams.in, streams.out, streams.err, std::vector<std::string>(argv + 1, argv + argc));
}
