/*
 * Runs vesk on the process's standard streams, its arguments after the program name and its
 * environment; run's result becomes the exit status.
 */
#include "cmd/vesk/cli.h"

int main(int argc, char** argv) {
  tarvel::veskcmd::StandardStreams streams;
  return tarvel::veskcmd::run(streams.in, streams.out, streams.err, std::vector<std::string>(argv + 1, argv + argc),
                               tarvel::veskcmd::ProcessEnvironment);
}
