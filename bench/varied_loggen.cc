/*
 * Builds benchmark log lines of varied shapes: a mode name maps to a Shape through kModes, and
 * VariedGenerator::line sends each shape to its own builder, drawing a fresh shape for every line
 * when the mode is Mixed. Each JSON builder starts from head, which writes time, level, an
 * optional source object and msg but leaves the object open, then appends its own members and the
 * closing brace. Table text is already JSON string content, so escapes and non-ASCII bytes go into
 * lines as they stand. The Plain shape yields lines from kPlain, which are not JSON at all.
 */
#include "bench/varied_loggen.h"

#include <array>
#include <utility>

namespace tarvel::bench {
namespace {

// Lookup scans this table in order and stops at the first match; "varied" maps to Mixed, which is
// never a line's final shape.
constexpr std::array<std::pair<std::string_view, Shape>, 8> kModes{{
    {"varied", Shape::Mixed},
    {"varied-unicode", Shape::Unicode},
    {"varied-escapes", Shape::Escapes},
    {"varied-nested", Shape::Nested},
    {"varied-wide", Shape::Wide},
    {"varied-long", Shape::Long},
    {"varied-numbers", Shape::Numbers},
    {"varied-plain", Shape::Plain},
}};

// INFO is listed three times, and lower-case and long spellings sit beside the usual ones, so
// readers meet levels in more than one form.
constexpr std::string_view kLevels[] = {"DEBUG", "INFO", "INFO", "INFO", "info", "WARN", "warning", "ERROR"};
constexpr std::string_view kOffsets[] = {"Z", "Z", "+05:30", "-08:00", "+00:00", "+09:00", "-03:30"};
constexpr std::string_view kUnicodeMessages[] = {
    "Пользователь вошёл в систему",
    "Не удалось подключиться к базе данных: превышено время ожидания",
    "用户登录成功",
    "数据库连接超时，正在重试",
    "データベース接続がタイムアウトしました",
    "🚀 deploy finished ✅",
    "café déjà vu — naïve façade",
    "결제 요청이 거부되었습니다 💳❌",
};
constexpr std::string_view kUnicodeValues[] = {
    "Иван Петров", "Москва", "北京市朝阳区", "東京都渋谷区", "😀😃😄🎉", "Ελληνικά", "עברית", "Zürich",
};
// Raw strings holding JSON escape sequences, placed between quotes unchanged; they decode to
// quotes, backslashes, control characters, BMP characters and surrogate pairs.
constexpr std::string_view kEscaped[] = {
    R"(line one\nline two\n\tindented)",
    R"(he said \"hello\" and left)",
    R"(C:\\Program Files\\App\\bin\\app.exe)",
    R"(r\u00e9sum\u00e9 \u00e0 la carte)",
    R"(smile \ud83d\ude00 and rocket \ud83d\ude80)",
    R"(tab\there\r\ncrlf \/ slash)",
    R"({\"nested\":\"json\",\"in\":[1,2,3]})",
    R"(\u041f\u0440\u0438\u0432\u0435\u0442 \u4e16\u754c)",
};
// Inserted unquoted as JSON values: the literals true, false and null, plus numbers beyond exact
// ranges, such as 18446744073709551615 (2^64-1) and 9007199254740993 (2^53+1).
constexpr std::string_view kNumbers[] = {
    "0", "-1", "-42", "3.14159265358979", "-0.000123", "1.5e-7", "6.02E23", "-2.5e+10",
    "18446744073709551615", "9007199254740993", "123456789012345678901234567890", "1e308", "0.1", "100.0",
    "true", "false", "null",
};
constexpr std::string_view kKeys[] = {
    "user_id", "tenant", "region", "zone", "host", "pod", "container", "trace_id", "span_id", "method",
    "route", "status", "bytes_in", "bytes_out", "duration_ms", "retries", "cache", "db.table", "db.rows",
    "queue", "attempt", "feature_flag", "client_ip", "user_agent", "referer", "locale", "build", "commit",
    "shard", "partition", "offset", "lag",
};
constexpr std::string_view kPlain[] = {
    "Exception in thread \"main\" java.lang.NullPointerException: Cannot invoke \"String.length()\"",
    "\tat com.example.orders.OrderService.place(OrderService.java:142)",
    "\tat com.example.orders.OrderController.post(OrderController.java:57)",
    "Traceback (most recent call last):",
    "  File \"/srv/app/handlers/payment.py\", line 88, in charge",
    "KeyError: 'montant_total'",
    "panic: runtime error: index out of range [5] with length 3",
    "goroutine 1 [running]:",
    "main.(*Worker).run(0xc00012e000)",
    "WARNING: ошибка чтения конфигурации, используются значения по умолчанию",
};
constexpr std::string_view kFiles[] = {"/srv/app/http/handler.go", "/srv/app/billing/invoice.py",
                                       "/srv/app/store/db.rs", "/opt/svc/src/main/java/Orders.java"};
constexpr std::string_view kWords[] = {"SELECT", "o.id,", "o.total", "FROM", "orders", "o", "JOIN", "customers",
                                       "c", "ON", "c.id", "=", "o.customer_id", "WHERE", "o.status", "IN",
                                       "('paid','shipped')", "заказ", "注文", "AND", "o.created_at", ">", "$1"};

}  // namespace

// On no match, shape is left untouched and false is returned.
bool ShapeFromMode(std::string_view mode, Shape& shape) {
  for (const auto& [name, value] : kModes) {
    if (name == mode) {
      shape = value;
      return true;
    }
  }
  return false;
}

std::string VariedGenerator::line(Shape shape) {
  // drawShape returns only Plain, Long or one of kCommon, so after this line the Mixed label below
  // is reached only when a caller passes Mixed nowhere else; Plain and Mixed both break out to
  // plainLine.
  if (shape == Shape::Mixed) shape = drawShape();
  switch (shape) {
    case Shape::Unicode: return unicodeLine();
    case Shape::Escapes: return escapesLine();
    case Shape::Nested: return nestedLine();
    case Shape::Wide: return wideLine();
    case Shape::Long: return longLine();
    case Shape::Numbers: return numbersLine();
    case Shape::Plain:
    case Shape::Mixed: break;
  }
  return plainLine();
}

// Weights per 100 lines: 2 plain, 4 long, the rest shared among the other shapes.
Shape VariedGenerator::drawShape() {
  // Worked split of next(100): 0–1 give Plain, 2–5 give Long, and 6–99 index kCommon by n % 5, so
  // n = 37 gives 37 % 5 = 2, Nested; of those 94 values Unicode (residue 0) gets 18 and each other
  // common shape gets 19.
  const std::uint64_t n = next(100);
  if (n < 2) return Shape::Plain;
  if (n < 6) return Shape::Long;
  constexpr Shape kCommon[] = {Shape::Unicode, Shape::Escapes, Shape::Nested, Shape::Wide, Shape::Numbers};
  return kCommon[n % 5];
}

std::string VariedGenerator::time() {
  char text[64];
  // Month 1–12 and day 1–28 keep every date valid; the fraction is always nine zero-padded digits,
  // e.g. 2025-12-28T23:59:59.000000042, well inside the 64-byte buffer, before an offset from
  // kOffsets is added.
  const int n = std::snprintf(text, sizeof text, "2025-%02d-%02dT%02d:%02d:%02d.%09llu", 1 + static_cast<int>(next(12)),
                              1 + static_cast<int>(next(28)), static_cast<int>(next(24)), static_cast<int>(next(60)),
                              static_cast<int>(next(60)), static_cast<unsigned long long>(next(1'000'000'000)));
  return std::string(text, static_cast<std::size_t>(n)) + std::string(pick(kOffsets));
}

// time, level, most often a source object, and msg (already JSON string content).
std::string VariedGenerator::head(std::string_view msg) {
  // The object is left open; every caller appends its members and then "}".
  std::string line = "{\"time\":\"" + time() + "\",\"level\":\"" + std::string(pick(kLevels)) + "\"";
  // The source object is added unless next(4) gives 0.
  if (next(4) != 0) {
    line += ",\"source\":{\"function\":\"handle\",\"file\":\"" + std::string(pick(kFiles)) +
            "\",\"line\":" + std::to_string(1 + next(2000)) + "}";
  }
  return line + ",\"msg\":\"" + std::string(msg) + "\"";
}

std::string VariedGenerator::unicodeLine() {
  std::string line = head(pick(kUnicodeMessages));
  line += ",\"user\":\"" + std::string(pick(kUnicodeValues)) + "\",\"city\":\"" + std::string(pick(kUnicodeValues)) +
          "\",\"note\":\"" + std::string(pick(kUnicodeMessages)) + "\",\"count\":" + std::to_string(next(1000));
  return line + "}";
}

std::string VariedGenerator::escapesLine() {
  std::string line = head(pick(kEscaped));
  for (std::string_view key : {"detail", "path", "payload", "query"}) {
    line += ",\"" + std::string(key) + "\":\"" + std::string(pick(kEscaped)) + "\"";
  }
  // A key that needs decoding too.
  if (next(4) == 0) line += R"(,"caf\u00e9":"ouvert")";
  return line + "}";
}

std::string VariedGenerator::nestedObject(int depth) {
  // Depth d wraps d "layer" objects around one leaf: depth 2 gives layer2, then layer1, then the
  // leaf, three objects in all.
  if (depth == 0) return "{\"value\":" + std::string(pick(kNumbers)) + ",\"label\":\"" + std::string(pick(kUnicodeValues)) + "\"}";
  return "{\"kind\":\"layer" + std::to_string(depth) + "\",\"inner\":" + nestedObject(depth - 1) +
         ",\"ok\":" + (next(2) ? "true" : "false") + "}";
}

std::string VariedGenerator::itemArray() {
  std::string items = "[";
  // Two to six items, each with its own nested tags array and warehouse object.
  const int count = 2 + static_cast<int>(next(5));
  for (int i = 0; i < count; ++i) {
    if (i > 0) items += ',';
    items += "{\"sku\":\"SKU-" + std::to_string(next(100000)) + "\",\"qty\":" + std::to_string(1 + next(9)) +
             ",\"price\":" + std::to_string(next(10000)) + "." + std::to_string(10 + next(90)) +
             ",\"tags\":[\"a\",\"b\"],\"meta\":{\"warehouse\":{\"id\":" + std::to_string(next(50)) + "}}}";
  }
  return items + "]";
}

std::string VariedGenerator::nestedLine() {
  std::string line = head("request handled");
  line += ",\"http\":{\"request\":{\"method\":\"POST\",\"headers\":{\"content-type\":\"application/json\","
          "\"x-request-id\":\"" + std::to_string(next(1ULL << 48)) + "\"}},\"response\":{\"status\":" +
          std::to_string(200 + next(300)) + "}}";
  // Customer depth is 2 to 4, so the leaf sits up to five objects below "customer".
  line += ",\"order\":{\"items\":" + itemArray() + ",\"customer\":" + nestedObject(2 + static_cast<int>(next(3))) + "}";
  return line + "}";
}

std::string VariedGenerator::wideLine() {
  std::string line = head("batch processed");
  // Twenty to thirty-two members.
  const int count = 20 + static_cast<int>(next(13));
  const std::uint64_t first = next(std::size(kKeys));
  for (int i = 0; i < count; ++i) {
    // Keys in a scrambled order, as services that fill a map write them.
    line += ",\"" + std::string(kKeys[(first + static_cast<std::uint64_t>(i) * 7) % std::size(kKeys)]) + "\":";
    switch (next(3)) {
      case 0: line += std::string(pick(kNumbers)); break;
      case 1: line.append("\"v").append(std::to_string(next(1ULL << 32))) += '"'; break;
      default: line.append("\"").append(pick(kUnicodeValues)) += '"'; break;
    }
  }
  return line + "}";
}

std::string VariedGenerator::longLine() {
  std::string msg;
  // The message grows word by word until it reaches the target of 1000 to 3999 bytes, so it
  // overshoots by at most one word and its separator.
  const std::size_t target = 1000 + next(3000);
  while (msg.size() < target) {
    msg += pick(kWords);
    // When next(8) gives 0 the separator is the two-byte escape \n plus two spaces, so the decoded
    // message spans several lines.
    msg += next(8) == 0 ? "\\n  " : " ";
  }
  std::string line = head(msg);
  line += ",\"rows\":" + std::to_string(next(100000)) + ",\"took\":\"" + std::to_string(next(5000)) + "ms\"";
  return line + "}";
}

std::string VariedGenerator::number() {
  switch (next(6)) {
    // The six cases give a large negative integer, a fraction with an exponent down to e-299, two
    // integers' digits joined into up to 25 digits (past uint64), "0." with an unpadded fraction,
    // an upper-case E exponent, or a table entry.
    case 0: return std::string("-").append(std::to_string(next(1ULL << 62)));
    case 1: return std::to_string(next(1000)) + "." + std::to_string(next(1'000'000)) + "e-" + std::to_string(next(300));
    case 2: return std::to_string(next(1ULL << 63)) + std::to_string(next(1'000'000));
    case 3: return "0." + std::to_string(next(1'000'000'000));
    case 4: return std::to_string(next(100)) + "E+" + std::to_string(next(200));
    default: return std::string(pick(kNumbers));
  }
}

std::string VariedGenerator::numbersLine() {
  std::string line = head("metrics");
  for (std::string_view key : {"cpu", "mem_bytes", "ratio", "delta", "p99", "count", "ok", "prev"}) {
    line += ",\"" + std::string(key) + "\":" + number();
  }
  // The series array takes three fresh numbers, each drawn independently.
  line += ",\"series\":[" + number() + "," + number() + "," + number() + "]";
  return line + "}";
}

// These lines are returned without any JSON wrapping.
std::string VariedGenerator::plainLine() { return std::string(pick(kPlain)); }

}  // namespace tarvel::bench
