// Writes the audit logs of bench/mcp_read_bench.sh to standard output, chained with the
// audit library's own primitives, as the append tool writes them:
//   mcp_read_loggen nested DEPTH ENTRIES  ENTRIES entries whose data holds one attribute,
//                                         "d", of DEPTH arrays nested in one another (the
//                                         attrs of an append, or, deeper than an append may
//                                         send, a line written straight into the file)
//   mcp_read_loggen audit BYTES           an unsigned log of at least BYTES bytes of the
//                                         usual entries (bench/loggen.h)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/loggen.h"
#include "tarvel/audit/chain.h"
#include "tarvel/crypto/hex.h"

namespace {

using namespace tarvel;

void writeStdout(std::string_view block) { std::fwrite(block.data(), 1, block.size(), stdout); }

void writeNestedLog(std::uint64_t depth, std::uint64_t entries) {
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  audit::Hash prev = audit::kGenesis;
  for (std::uint64_t seq = 0; seq < entries; ++seq) {
    audit::Entry entry{.Seq = seq, .Time = "2025-03-04T05:06:07Z", .Prev = crypto::HexEncode(prev),
                       .Data = R"({"d":)" + nested + R"(,"level":"INFO","msg":"entry )" + std::to_string(seq) + "\"}",
                       .Hash = {}, .Sig = {}};
    prev = audit::entryHash(entry.Seq, entry.Time, entry.Data, prev);
    entry.Hash = crypto::HexEncode(prev);
    writeStdout(audit::EntryLine(entry));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc >= 3 ? argv[1] : "";
  const auto number = [&](int index) { return argc > index ? std::strtoull(argv[index], nullptr, 10) : 0; };
  if (mode == "nested" && argc == 4) {
    writeNestedLog(number(2), number(3));
  } else if (mode == "audit" && argc == 3) {
    bench::GenerateAuditLog(number(2), writeStdout);
  } else {
    std::fputs("usage: mcp_read_loggen nested DEPTH ENTRIES | audit BYTES\n", stderr);
    return 2;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
