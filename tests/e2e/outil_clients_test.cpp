// The exports read by tools this project did not write: strfile and fortune
// (fortune-mod), and Python's csv and json modules.
#include <gtest/gtest.h>

#include <filesystem>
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

// Multi-line texts, one quotation that is not valid UTF-8 (JSON writes its
// byte as U+FFFD), and one fortune cannot carry, a line that is only "%".
const std::vector<Quotation> kDifficult = {
    {"Premi\xC3\xA8re ligne\nseconde ligne\n  et une troisi\xC3\xA8me", "Vers", 3, "po\xC3\xA9sie"},
    {"caf\xE9 en Latin-1", "", 0, ""},
    {"avant\n%\napr\xC3\xA8s", "Coupure", 9, ""},
    {"Fin, \"entre guillemets\"", "", 12, "a;b"},
};
constexpr int kNotJson = 2;     // its number
constexpr int kNotFortune = 3;  // its number

class ClientsDifficult : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "recueil.dat", FileOf(kDifficult)); }

  // The export, which must leave out exactly the quotation numbered `skipped`
  // (0: none) and say so, or name `mended`, written with U+FFFD.
  std::string Export(const std::string& format, int skipped, int mended = 0) {
    const PipedRun run =
        RunOutil(dir, {"--fichier", "recueil.dat", "exporter", "--format", format});
    EXPECT_EQ(run.status.code, skipped == 0 ? 0 : 1) << format << run.err;
    EXPECT_EQ(run.err.find("la citation " + std::to_string(skipped) + " n'est pas export") ==
                  std::string::npos,
              skipped == 0)
        << format << run.err;
    EXPECT_EQ(
        run.err.find("la citation " + std::to_string(mended) + " est export") == std::string::npos,
        mended == 0)
        << format << run.err;
    return run.out;
  }

  // Texts of every quotation but `skipped`, each closed by 0x1E.
  static std::string Texts(int skipped) {
    std::string texts;
    for (std::size_t i = 0; i < kDifficult.size(); ++i) {
      if (static_cast<int>(i) + 1 != skipped) texts += kDifficult[i].texte + "\x1e";
    }
    return texts;
  }

  PipedRun Python(const std::string& script, const std::string& input) {
    return RunPiped(dir.path(), input, {"/usr/bin/env", "python3", "-c", script});
  }

  TempDir dir;
};

TEST_F(ClientsDifficult, FortuneKeepsMultiLineTextsAndSkipsTheOneItCannotCarry) {
  WriteFileBytes(dir / "recueil", Export("fortune", kNotFortune));
  const PipedRun index = RunPiped(dir.path(), "", {"/usr/bin/strfile", "recueil"});
  ASSERT_EQ(index.status.code, 0) << index.out << index.err;
  EXPECT_NE(index.out.find("There were 3 strings"), std::string::npos) << index.out;
  // fortune -m prints every matching quotation and a "%": the multi-line one comes back whole.
  const PipedRun shown = RunPiped(
      dir.path(), "", {"/usr/games/fortune", "-m", "seconde ligne", (dir / "recueil").string()});
  EXPECT_EQ(shown.out,
            "Premi\xC3\xA8re ligne\nseconde ligne\n  et une troisi\xC3\xA8me\n\t-- Vers, p. 3\n"
            "\tClefs : po\xC3\xA9sie\n%\n")
      << Escaped(shown.out);
}

TEST_F(ClientsDifficult, PythonCsvReadsEveryQuotationWithItsLineBreaks) {
  const PipedRun run = Python(R"(
import csv, io, sys
rows = csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="surrogateescape",
                                   newline=""), strict=True)
next(rows)
for row in rows:
    sys.stdout.buffer.write(row[0].encode("utf-8", "surrogateescape") + b"\x1e")
)",
                              Export("csv", 0));
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, Texts(0));
}

TEST_F(ClientsDifficult, PythonJsonAndJqReadEveryQuotationTheOneNotUtf8WithUFFFD) {
  const std::string document = Export("json", 0, kNotJson);
  const std::string lines = Export("jsonl", 0, kNotJson);
  std::string texts = Texts(0);
  texts.replace(texts.find("caf\xE9"), 4, "caf\xEF\xBF\xBD");
  const PipedRun array = Python(R"(
import json, sys
for q in json.load(sys.stdin.buffer):
    sys.stdout.buffer.write(q["texte"].encode() + b"\x1e")
)",
                                document);
  ASSERT_EQ(array.status.code, 0) << array.err;
  EXPECT_EQ(array.out, texts);
  const PipedRun each = Python(R"(
import json, sys
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    sys.stdout.buffer.write(json.loads(line)["texte"].encode() + b"\x1e")
)",
                               lines);
  ASSERT_EQ(each.status.code, 0) << each.err;
  EXPECT_EQ(each.out, texts);

  if (!std::filesystem::exists("/usr/bin/jq")) GTEST_SKIP() << "jq is not installed";
  const PipedRun jq =
      RunPiped(dir.path(), document, {"/usr/bin/jq", "-j", ".[] | .texte, \"\\u001e\""});
  ASSERT_EQ(jq.status.code, 0) << jq.err;
  EXPECT_EQ(jq.out, texts);
  const PipedRun jqLines =
      RunPiped(dir.path(), lines, {"/usr/bin/jq", "-j", ".texte, \"\\u001e\""});
  ASSERT_EQ(jqLines.status.code, 0) << jqLines.err;
  EXPECT_EQ(jqLines.out, texts);
}

}  // namespace
