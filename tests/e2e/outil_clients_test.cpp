// The exports read by tools this project did not write: strfile and fortune
// (fortune-mod), and Python's csv and json modules.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::vector<Quotation> kCollection = {
    {"Qui vivra verra, dit-on : \"patience\".", "Proverbes, tome 1", 12, "temps patience"},
    {"L'\xC3\xA9t\xC3\xA9 \xC5\x93uvre \\ tab\tet \x01 contr\xC3\xB4le", "", 0, ""},
    {"", "Sans texte", 65535, "vide"},
    {"Dernier mot",
     "\xC3\x89"
     "crits",
     999, "a,b;c"},
};

class Clients : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "recueil.dat", FileOf(kCollection)); }

  std::string Export(const std::string& format) {
    const PipedRun run =
        RunOutil(dir, {"--fichier", "recueil.dat", "exporter", "--format", format});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  // Runs a Python script on `input`; the script prints each quotation as
  // texte, opus, page and clefs separated by 0x1F and closed by 0x1E.
  PipedRun Python(const std::string& script, const std::string& input) {
    return RunPiped(dir.path(), input, {"/usr/bin/env", "python3", "-c", script});
  }

  static std::string Fields() {
    std::string expected;
    for (const Quotation& q : kCollection) {
      expected +=
          q.texte + "\x1f" + q.opus + "\x1f" + std::to_string(q.page) + "\x1f" + q.clefs + "\x1e";
    }
    return expected;
  }

  TempDir dir;
};

TEST_F(Clients, StrfileIndexesTheFortuneExportAndFortuneShowsAQuotation) {
  WriteFileBytes(dir / "recueil", Export("fortune"));
  const PipedRun index = RunPiped(dir.path(), "", {"/usr/bin/strfile", "recueil"});
  ASSERT_TRUE(index.status.exited) << "strfile missing? " << index.err;
  ASSERT_EQ(index.status.code, 0) << index.out << index.err;
  EXPECT_NE(index.out.find("There were 4 strings"), std::string::npos) << index.out;

  std::set<std::string> entries;
  for (const Quotation& q : kCollection) {
    std::string entry = q.texte + "\n";
    if (!q.opus.empty() || q.page != 0) {
      entry += "\t-- " + q.opus;
      if (q.page != 0) entry += (q.opus.empty() ? "p. " : ", p. ") + std::to_string(q.page);
      entry += "\n";
    }
    if (!q.clefs.empty()) entry += "\tClefs : " + q.clefs + "\n";
    entries.insert(entry);
  }
  // fortune picks at random: several runs, each one a whole quotation of ours.
  for (int run = 0; run < 5; ++run) {
    const PipedRun shown =
        RunPiped(dir.path(), "", {"/usr/games/fortune", (dir / "recueil").string()});
    ASSERT_EQ(shown.status.code, 0) << shown.err;
    EXPECT_EQ(entries.count(shown.out), 1u) << Escaped(shown.out);
  }
}

TEST_F(Clients, PythonCsvModuleReadsBackEveryField) {
  const std::string csv = Export("csv");
  const PipedRun run = Python(R"(
import csv, io, sys
rows = csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", newline=""), strict=True)
assert next(rows) == ["texte", "opus", "page", "clefs"]
out = sys.stdout.buffer
for texte, opus, page, clefs in rows:
    out.write("\x1f".join([texte, opus, str(int(page)), clefs]).encode() + b"\x1e")
)",
                              csv);
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, Fields());
}

TEST_F(Clients, PythonJsonModuleReadsTheArrayAndEachJsonLine) {
  const std::string document = Export("json");
  const PipedRun array = Python(R"(
import json, sys
out = sys.stdout.buffer
for q in json.load(sys.stdin.buffer):
    assert sorted(q) == ["clefs", "opus", "page", "texte"], q
    assert type(q["page"]) is int
    out.write("\x1f".join([q["texte"], q["opus"], str(q["page"]), q["clefs"]]).encode() + b"\x1e")
)",
                                document);
  ASSERT_EQ(array.status.code, 0) << array.err;
  EXPECT_EQ(array.out, Fields());
  // "[", one line per object, "]".
  EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 6);

  const PipedRun lines = Python(R"(
import json, sys
out = sys.stdout.buffer
for line in sys.stdin.buffer.read().decode("utf-8").split("\n")[:-1]:
    q = json.loads(line)
    out.write("\x1f".join([q["texte"], q["opus"], str(q["page"]), q["clefs"]]).encode() + b"\x1e")
)",
                                Export("jsonl"));
  ASSERT_EQ(lines.status.code, 0) << lines.err;
  EXPECT_EQ(lines.out, Fields());
}

}  // namespace
