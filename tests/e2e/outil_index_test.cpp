// The index beside the collection is a cache: an index with the file's own
// identity, whose second offset points into a text that holds the byte image
// of a record, must never make citations-outil write what the image holds
// into the file, even signed with the user's own key; and signed with any
// other, never make it show the image as a quotation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outil/commun/tirage.hpp"
#include "storage/index_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// What the image in the text would read as.
const Quotation kFausse = {"FAUSSE citation", "faux opus", 999, "fausses clefs"};

// PasIndex + 1 quotations, the last alone in the index's second stretch;
// the keywords of the one numbered porteuse end with the byte image of
// kFausse.
std::vector<Quotation> Collection(int porteuse) {
  std::vector<Quotation> q;
  for (int i = 1; i <= PasIndex + 1; ++i)
    q.push_back({"vraie " + std::to_string(i), "opus " + std::to_string(i),
                 static_cast<std::uint16_t>(i), "clef"});
  q[static_cast<std::size_t>(porteuse - 1)].clefs = "clef " + Record(kFausse);
  return q;
}

// Where kFausse's image begins in the file.
std::uint64_t OffsetOfImage(const std::vector<Quotation>& q) {
  const std::string bytes = FileOf(q);
  return bytes.find(Record(kFausse));
}

// The quotations as a rewrite of the file keeps them: each text up to its
// first NUL, as a load does.
std::vector<Quotation> Rewritten(std::vector<Quotation> q) {
  for (Quotation& c : q)
    for (std::string* t : {&c.texte, &c.opus, &c.clefs})
      t->resize(std::min(t->size(), t->find('\0')));
  return q;
}

// The collection's bytes are those of expected; the end shown when not.
void ExpectFile(const fs::path& path, const std::vector<Quotation>& expected) {
  const std::string bytes = ReadFileBytes(path);
  const std::string wanted = FileOf(expected);
  if (bytes == wanted) return;
  const auto tail = [](const std::string& b) { return Escaped(b.substr(b.size() - 120)); };
  ADD_FAILURE() << "the file ends with\n" << tail(bytes) << "\ninstead of\n" << tail(wanted);
}

// The index a save would write for the file at path, but for its second
// offset, which points at the image; signed with cle.
void PlantIndex(const fs::path& path, std::uint64_t image, const TCleIndex& cle) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  TIndexCitations index;
  index.Identite = IdentiteFichier(st);
  index.NbEnregistrements = PasIndex + 1;
  index.Positions = {4, image};
  WriteFileBytes(path.parent_path() / NomIndex(path.filename().string()),
                 EncodageIndex(index, cle));
  // Written beside it, not into it: the file's identity is unchanged.
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
}

std::uint32_t Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 +
                                    local.tm_mday);
}

// hasard --jour's draw for the collection at path (absolute, resolved) of
// count quotations: the number it shows.
std::uint64_t DrawOfTheDay(const fs::path& path, std::int32_t count, std::uint32_t date) {
  TTirage t = TirageDuJour(path.string() + "#" + std::to_string(count), date);
  return TirageEntre(t, static_cast<std::uint64_t>(count)) + 1;
}

// The runs' state directory (where the key lives) in the test's own.
class IndexPlante : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    setenv("XDG_STATE_HOME", (dir / "etat").c_str(), 1);
    ASSERT_TRUE(CleIndex(cle));
    file = fs::canonical(dir.path()) / "citations.dat";
    WriteFileBytes(file, FileOf(quotations));
    PlantIndex(file, OffsetOfImage(quotations), cle);
  }
  void TearDown() override {
    if (old_)
      setenv("XDG_STATE_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  std::optional<std::string> old_;
  TempDir dir;
  TCleIndex cle{};
  // The image inside the quotation before the one the commands name.
  std::vector<Quotation> quotations = Collection(PasIndex);
  fs::path file;
};

// modifier keeps the fields it is not told to change: those of the record
// the file holds under that number, never those of the image.
TEST_F(IndexPlante, ModifierChangesTheRecordTheFileHolds) {
  const PipedRun run = RunOutil(dir, {"modifier", "1025", "--texte", "T"});
  ASSERT_EQ(run.status.code, 0) << run.out << run.err;
  std::vector<Quotation> expected = Rewritten(quotations);
  expected.back().texte = "T";
  ExpectFile(file, expected);
  EXPECT_EQ(run.out.find(kFausse.texte), std::string::npos) << run.out;
}

// supprimer shows the quotation it removes, and it is the one removed.
TEST_F(IndexPlante, SupprimerShowsWhatItRemoves) {
  const PipedRun run = RunOutil(dir, {"supprimer", "1025", "--oui"});
  ASSERT_EQ(run.status.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(quotations.back().texte), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kFausse.texte), std::string::npos) << run.out;
  std::vector<Quotation> expected = Rewritten(quotations);
  expected.pop_back();
  ExpectFile(file, expected);
}

// hasard draws, through such an index signed with another key (another
// user's, or made by hand), the one number it leads astray: the collection's
// name is chosen so that --jour draws it today.
TEST_F(IndexPlante, HasardShowsOnlyRecordsOfTheFile) {
  const std::int32_t count = PasIndex + 1;
  std::uint32_t date = Today();
  fs::path name;
  for (int k = 0; name.empty() && k < 100000; ++k) {
    const fs::path candidate = file.parent_path() / ("c" + std::to_string(k) + ".dat");
    if (DrawOfTheDay(candidate, count, date) == static_cast<std::uint64_t>(count)) name = candidate;
  }
  ASSERT_FALSE(name.empty());
  // The image at the very end of the file, as the stretch check wants it.
  quotations = Collection(PasIndex + 1);
  fs::remove(file);
  WriteFileBytes(name, FileOf(quotations));
  TCleIndex autre = cle;
  autre[0] ^= 1;
  PlantIndex(name, OffsetOfImage(quotations), autre);
  const PipedRun run = RunOutil(dir, {"hasard", "--jour", "--fichier", name.string()});
  if (Today() != date) GTEST_SKIP() << "the day changed during the run";
  ASSERT_EQ(run.status.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("\"" + quotations.back().texte + "\"\n", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find(kFausse.texte), std::string::npos) << run.out;
  ExpectFile(name, quotations);
}

}  // namespace
