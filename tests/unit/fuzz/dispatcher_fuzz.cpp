// Random calls through the dispatcher for a bounded time: every call must answer exactly once,
// with valid UTF-8 and, on success, valid JSON, and nothing may crash (run it under the asan
// preset to catch memory faults). Arguments mix well-formed calls, type faults, deep nesting,
// lone surrogates, bytes that are not UTF-8 and broken JSON text.
//
//   dispatcher_fuzz [seconds] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/app/all_commands.hpp"
#include "core/base/utf8.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/commands/store/resident_notes.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

namespace fs = std::filesystem;

// args() draws nine in ten member names from here, each independently, so one object can carry the
// same key twice.
const std::vector<std::string> kKeys = {
    "id",          "title",       "content",  "noteType",   "imageUrl",  "imageLocalPath", "isPinned",
    "serverNotes", "cloudFirst",  "userId",   "base64Data", "extension", "path",           "endpoint",
    "body",        "imageBase64", "filename", "url",        "headers",   "name",           "value"};

// Builds JSON as raw text, not through a JSON library, so that it can hold bad bytes, broken
// escapes and cut-off objects. All choices come from one engine, so on the same build a seed gives
// the same sequence of argument texts.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  // Yields 0 to n - 1. n must be at least 1, because n - 1 wraps round to the largest size for 0.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  // With percent 5, the draws 0 to 4 out of 0 to 99 count as a hit.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // A JSON string literal, sometimes with escapes the page may produce (lone surrogates included).
  std::string string_literal() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Ghi chú",
                                                    "漢字",
                                                    "😀",
                                                    "\\ud800",
                                                    "\\udc00",
                                                    "\\ud83d\\ude00",
                                                    "\\\"",
                                                    "\\\\",
                                                    "\\n",
                                                    "<p>",
                                                    "</p>",
                                                    "&amp;",
                                                    "/",
                                                    "..",
                                                    "images/",
                                                    " ",
                                                    "\\u0000",
                                                    "QUJD",
                                                    "data:image/png;base64,",
                                                    "=",
                                                    "\xff",
                                                    "\xc3"};
    std::string text = "\"";
    // Usually 0 to 7 pieces, where 0 gives an empty string; one time in twenty it is 200 to 2199,
    // to try long text.
    const std::size_t count = chance(5) ? 200 + below(2000) : below(8);
    for (std::size_t i = 0; i < count; ++i) text += pieces[below(pieces.size())];
    return text + "\"";
  }

  std::string value(int depth) {
    // Past depth 6 just the five scalar cases remain, which is what ends the recursion through
    // value() and note().
    switch (below(depth > 6 ? 5 : 9)) {
      case 0: return "null";
      case 1: return chance(50) ? "true" : "false";
      case 2: return std::to_string(static_cast<long long>(below(1000000)) - 500000);
      case 3: return chance(50) ? "1.5e300" : "-0.25";
      case 4: return string_literal();
      case 5: {
        std::string out = "[";
        // n is drawn once in the initialiser; a draw in the loop condition would change the bound
        // at each step.
        for (std::size_t i = 0, n = below(4); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
      }
      case 6: return note(depth + 1);
      // Either 100 to 159 levels or 1000 to 50999, so both moderate and extreme nesting reach the
      // parser.
      case 7: return nested(chance(50) ? 100 + below(60) : 1000 + below(50000));
      default: {
        std::string out = "{";
        for (std::size_t i = 0, n = below(4); i < n; ++i) {
          out += (i ? "," : "") + string_literal() + ":" + value(depth + 1);
        }
        return out + "}";
      }
    }
  }

  // Uses loops instead of recursion, so the depth costs the generator no stack. Two levels give
  // [[1]] or {"k":{"k":1}}.
  std::string nested(std::size_t levels) {
    const bool arrays = chance(50);
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += arrays ? "[" : "{\"k\":";
    out += "1";
    for (std::size_t i = 0; i < levels; ++i) out += arrays ? "]" : "}";
    return out;
  }

  // Something close to a Note record, with now and then a field of the wrong type.
  std::string note(int depth) {
    static const std::vector<std::string> fields = {
        "id",        "title",      "content",    "note_type", "image_url", "image_local_path",
        "is_pinned", "is_deleted", "created_at", "updated_at"};
    std::string out = "{";
    bool first = true;
    for (const auto& field : fields) {
      // About one field in twenty is left out, and one in twenty of the rest gets an arbitrary
      // value, so most records stay close enough to get past the first checks.
      if (chance(5)) continue;
      std::string member;
      if (chance(5)) {
        member = value(depth + 1);
      } else if (field == "is_pinned" || field == "is_deleted") {
        member = chance(50) ? "true" : "false";
      } else if (field == "id") {
        // Just twenty ids, n0 to n19, so separate calls often name the same record.
        member = "\"n" + std::to_string(below(20)) + "\"";
      } else {
        member = string_literal();
      }
      // The comma depends on what has been written, not on the position in the list, since the
      // first fields may have been skipped.
      out += (first ? "\"" : ",\"") + field + "\":" + member;
      first = false;
    }
    return out + "}";
  }

  std::string args() {
    if (chance(3)) return "";
    if (chance(3)) return value(0);
    std::string out = "{";
    for (std::size_t i = 0, n = below(6); i < n; ++i) {
      const std::string key = chance(90) ? "\"" + kKeys[below(kKeys.size())] + "\"" : string_literal();
      out += (i ? "," : "") + key + ":" + value(1);
    }
    out += "}";
    // The new length runs from 0 to the full size, so the cut may empty the text, split a
    // multi-byte character or change nothing.
    if (chance(3)) out.resize(below(out.size() + 1));  // cut anywhere
    return out;
  }

 private:
  std::mt19937_64 random_;
};

// Returns the process exit code: 1 at the first bad answer, otherwise 0 if at least one call was
// made.
int run(double seconds, std::uint64_t seed) {
  testing::TempDir temp;
  Environment env;
  env.app_data_dir = temp.path() / "appdata";
  const fs::path documents = temp.path() / "Documents";
  fs::create_directories(documents);
  env.documents_dir = [documents]() -> std::optional<fs::path> { return documents; };
  // Nothing listens here: network commands fail at once and never leave the machine.
  const testing::ClosedPort closed;
  const std::string nowhere = closed.url();
  env.api_base = nowhere + "/api";
  env.session_token = [] { return std::optional<std::string>("token"); };
  // Short timeouts matter because the deadline is checked between calls, not during one: a stalled
  // call would hold up the whole run.
  env.connect_timeout = std::chrono::milliseconds(200);
  env.stall_timeout = env.ai_stall_timeout = std::chrono::seconds(1);
  env.notes = std::make_shared<ResidentNotes>();

  CommandTable table;
  register_all_commands(table);
  std::vector<std::string> names;
  table.for_each([&](const Command& command) { names.push_back(command.name); });
  // Added by hand, so that the draw is not limited to the names the table lists.
  names.push_back("no_such_command");
  names.push_back("plugin:clipboard-manager|read_text");
  // Both runners execute the task in place, on this thread. The loop below relies on it: it reads
  // the answer count right after invoke(), and the callback refers to locals of that one
  // iteration.
  Dispatcher dispatcher(
      table, env, [](Dispatcher::Task task) { task(); }, [](Dispatcher::Task task) { task(); });

  Generator generate(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long calls = 0;
  long successes = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string name = names[generate.below(names.size())];
    std::string args = generate.args();
    // The relay takes any address: keep it on a port where nothing listens.
    if (name == "ai_fetch_post")
      args = "{\"url\":\"" + nowhere + "/chat\",\"headers\":{},\"body\":" + generate.string_literal() + "}";
    int answers = 0;
    bool good = true;
    std::string problem;
    dispatcher.invoke(name, args, [&](const CommandResult& result) {
      ++answers;
      // Checked for errors as well as successes; the JSON check applies to successes alone.
      if (!is_valid_utf8(result.text())) {
        good = false;
        problem = "answer is not UTF-8: " + result.text().substr(0, 2000);
      } else if (result.ok()) {
        ++successes;
        // The false argument makes a parse failure return a discarded value instead of throwing.
        if (Json::parse(result.text(), nullptr, false).is_discarded()) {
          good = false;
          problem = "success answer is not JSON";
        }
      }
    });
    ++calls;
    // The first fault ends the run and prints the seed, which can be passed back as the second
    // argument to replay the sequence.
    if (answers != 1 || !good) {
      std::fprintf(stderr, "dispatcher_fuzz: seed %llu, call %ld: %s %s: %s\n", static_cast<unsigned long long>(seed),
                   calls, name.c_str(), args.substr(0, 300).c_str(),
                   answers != 1 ? "did not answer exactly once" : problem.c_str());
      return 1;
    }
  }
  std::printf("dispatcher_fuzz: seed %llu, %ld calls, %ld answered with success\n",
              static_cast<unsigned long long>(seed), calls, successes);
  // A run without a single call fails instead of passing unnoticed, for example when the seconds
  // argument is 0 or not a number.
  return calls > 0 ? 0 : 1;
}

}  // namespace
}  // namespace tovalnex

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // Without a seed argument a random one is taken; run() prints it in either outcome.
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  return tovalnex::run(seconds, seed);
}
