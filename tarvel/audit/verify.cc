/*
 * Verifies an audit log either on the calling thread or in parallel blocks, depending on the
 * resolved thread count. VerifyLogFile takes a snapshot of the file first, and turns a read that
 * ends before the snapshot's size into a shrink failure. The key-based entry points build default
 * options from at most one key, turn the tree off, and keep only the report. Every entry point
 * that hands out entries goes through VerifyLog.
 */
#include "tarvel/audit/verify.h"

#include <algorithm>

#include "tarvel/audit/parallel_verify.h"
#include "tarvel/audit/snapshot.h"
#include "tarvel/audit/verify_pass.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/io/system.h"

namespace tarvel::audit {
namespace {

// Starting size of the line buffer; LineReader grows it for longer lines, up to
// kMaxEntryLineBytes.
constexpr std::size_t kInitialBuffer = 64 * 1024;

// The pass on the calling thread alone: each line is checked and linked before the next
// is read.
Result<Verification> verifySequential(io::Reader& input, const VerifyOptions& options,
                                      FunctionRef<void(Entry&&)> onVerified) {
  io::LineReader lines(input, kInitialBuffer, kMaxEntryLineBytes);
  pass::LineChecker checker(options);
  pass::Pass pass(options);
  pass::LineCheck check;
  for (std::int64_t lineNo = 1;; ++lineNo) {
    auto line = lines.Next();
    if (!line) return Fail(line.error());
    if (!*line) break;
    // A line counts as exact only if it ended in a line feed and no carriage return was dropped;
    // strict checking relies on this.
    checker.Check(**line, lines.EndedInLineFeed() && !lines.DroppedCarriageReturn(), check);
    // Link keeps the chain state, so lines must reach it in log order with their line numbers
    // counted from 1.
    const pass::Pass::Step step = pass.Link(check, lineNo);
    if (step == pass::Pass::Step::Stopped) break;
    // The check is reused for the next line, so only a verified entry is moved out, and only once.
    if (step == pass::Pass::Step::Verified) onVerified(std::move(check.entry));
  }
  // Finish returns the stored failure, or else checks the linked chain against Extends.
  return pass.Finish();
}

unsigned threadsFor(const VerifyOptions& options) {
  // For example, Threads 0 on an 8-CPU process gives 8, and Threads 1000 is capped at 256.
  const unsigned threads = options.Threads == 0 ? io::AvailableCpus() : options.Threads;
  return std::min(threads, kMaxVerifyThreads);
}

VerifyOptions withKey(const std::optional<crypto::PublicKey>& publicKey) {
  VerifyOptions options;
  options.Tree = false;  // these entry points return the report alone
  if (publicKey) options.PublicKeys.push_back(*publicKey);
  return options;
}

// The outcome of a pass whose input ended before the snapshot's size.
Report shrank(const Report& pass, std::int64_t expected, std::int64_t read) {
  // If the pass succeeded, BadSeq is its entry count (10 entries give BadSeq 10); otherwise it is
  // the pass's own BadSeq.
  return Report{.Entries = 0,
                .Signed = false,
                .OK = false,
                .BadSeq = pass.OK ? pass.Entries : pass.BadSeq,
                .Reason = "log shrank while it was read: " + std::to_string(expected) + " bytes expected, " +
                          std::to_string(read) + " read"};
}

Result<Report> reportOf(Result<Verification> verification) {
  if (!verification) return Fail(verification.error());
  return std::move(verification->report);
}

}  // namespace

Result<Verification> VerifyLog(io::Reader& input, const VerifyOptions& options, FunctionRef<void(Entry&&)> onVerified) {
  const unsigned threads = threadsFor(options);
  if (threads <= 1) return verifySequential(input, options, onVerified);
  return VerifyLogParallel(input, options, onVerified, threads, VerifyBlockBytes(threads));
}

Result<Verification> VerifyLogFile(std::string_view path, const VerifyOptions& options,
                                   FunctionRef<void(Entry&&)> onVerified) {
  auto snapshot = TakeSnapshot(path, options.Files, options.LockWait);
  if (!snapshot) return Fail(snapshot.error());
  SnapshotReader input = snapshot->Reader();
  auto verified = VerifyLog(input, options, onVerified);
  if (!verified) return verified;
  // A short read replaces the pass's verdict, even one that was OK.
  if (input.endedShort()) verified->report = shrank(verified->report, snapshot->size, input.bytesRead());
  verified->inProgress = snapshot->inProgress;
  return verified;
}

Result<Report> Verify(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyEntries(input, publicKey, [](Entry&&) {});
}

Result<Report> VerifyEntries(io::Reader& input, const std::optional<crypto::PublicKey>& publicKey,
                             FunctionRef<void(Entry&&)> onVerified) {
  return reportOf(VerifyLog(input, withKey(publicKey), onVerified));
}

Result<Report> VerifyFile(std::string_view path, const std::optional<crypto::PublicKey>& publicKey) {
  return VerifyFileEntries(path, publicKey, [](Entry&&) {});
}

Result<Report> VerifyFileEntries(std::string_view path, const std::optional<crypto::PublicKey>& publicKey,
                                 FunctionRef<void(Entry&&)> onVerified) {
  return reportOf(VerifyLogFile(path, withKey(publicKey), onVerified));
}

std::string InProgressNote(std::int64_t inProgress) {
  // For example, 17 gives "; a last line of 17 bytes is in progress", and 0 gives an empty string.
  if (inProgress <= 0) return {};
  return "; a last line of " + std::to_string(inProgress) + " bytes is in progress";
}

}  // namespace tarvel::audit
