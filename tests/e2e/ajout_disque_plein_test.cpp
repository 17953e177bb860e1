// The appending save on a disk that fills at each of its steps: citations
// saving the quotations a run typed after a collection it loaded whole, and
// citations-outil ajouter. Each fails with its message and the old collection
// whole, leaves no journal, and the next run loads cleanly and appends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/ecriture.hpp"
#include "support/outil.hpp"
#include "support/petit_disque.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 4096;

// A collection whose file ends on a page's end: whatever is appended needs
// new pages of the disk.
std::vector<Quotation> PageAligned(int count) {
  std::vector<Quotation> q = Large('a', count);
  std::size_t missing = (kPage - FileOf(q).size() % kPage) % kPage;
  for (Quotation& c : q) {
    const std::size_t more = std::min<std::size_t>(missing, 900);
    c.opus += std::string(more, 'p');
    missing -= more;
  }
  return q;
}

// Quotations of about 3 KB each, as long as the entry takes.
std::vector<Quotation> Typed(int count) {
  std::vector<Quotation> q;
  for (int i = 0; i < count; ++i)
    q.push_back({std::string(990, 'n') + std::to_string(i), std::string(999, 'o'),
                 static_cast<std::uint16_t>(7 + i), std::string(999, 'k')});
  return q;
}

struct Moment {
  const char* name;
  std::size_t free_pages;  // pages left free
  const char* step;        // the failed step, in the message's words, with the
                           // path it concerned when that is not the collection's
};

const Moment kMoments[] = {
    // No room for the journal: nothing is written.
    {"NoRoomAtAll", 0,
     "\xC3\xA9"
     "criture du journal de l'ancien contenu .citations.dat.journal"},
    // Room for the journal and a page of the records: rolled back.
    {"WhileTheRecordsAreAppended", 2,
     "\xC3\xA9"
     "criture du fichier"},
};

enum class Command { Citations, Ajouter };

struct Row {
  Command command;
  Moment moment;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << (row.command == Command::Citations ? "citations, " : "ajouter, ") << row.moment.name;
}

// What the command is given to add the quotations: the entry's keys, or
// the texte form on its standard input (made by exporter in work).
void Invocation(Command command, const std::vector<Quotation>& added, const TempDir& work,
                std::string& input, std::vector<std::string>& argv) {
  if (command == Command::Citations) {
    for (const Quotation& q : added)
      input +=
          "N" + q.texte + "\n" + q.opus + "\n" + std::to_string(q.page) + "\n" + q.clefs + "\n";
    input += "Q";
    argv = {CITATIONS_BINARY};
    return;
  }
  WriteFileBytes(work / "nouvelles.dat", FileOf(added));
  const PipedRun form = RunOutil(
      work, {"--fichier", "nouvelles.dat", "exporter", "--format", "texte", "--sans-index"});
  ASSERT_EQ(form.status.code, 0) << form.err;
  fs::remove(work / "nouvelles.dat");
  input = form.out;
  argv = {CITATIONS_OUTIL_BINARY, "ajouter", "-"};
}

class AppendFullDisk : public ::testing::TestWithParam<Row> {};

TEST_P(AppendFullDisk, FailsWithItsMessageTheOldCollectionWholeAndNoJournalLeft) {
  const Row& row = GetParam();
  SmallDisk disk("1m");
  if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small disk";
  const DossierEtatDeTest etat;  // made before TMPDIR is set
  TempDir tmp;
  const TmpDir tmp_dir(tmp.path());
  const std::vector<Quotation> old = PageAligned(60), added = Typed(4);
  std::vector<Quotation> grown = old;
  grown.insert(grown.end(), added.begin(), added.end());
  const fs::path coll = disk.path() / "coll";
  fs::create_directory(coll);
  WriteFileBytes(coll / "citations.dat", FileOf(old));

  std::string input;
  std::vector<std::string> argv;
  ASSERT_NO_FATAL_FAILURE(Invocation(row.command, added, tmp, input, argv));

  // The records need more pages than the moments leave.
  ASSERT_GE((FileOf(grown).size() + kPage - 1) / kPage - FileOf(old).size() / kPage, 3u);
  const std::size_t left = row.moment.free_pages;
  ASSERT_GE(disk.FreePages(), left);
  Fill(disk.path() / "remplissage", (disk.FreePages() - left) * kPage);
  ASSERT_EQ(disk.FreePages(), left);
  const PipedRun run = RunPiped(coll, input, argv, 20000);

  const std::string reason = std::string(row.moment.step) + " : " + std::strerror(ENOSPC);
  EXPECT_EQ(run.status.code, 1) << run.err;
  if (row.command == Command::Citations) {
    EXPECT_NE(run.out.find("*** Erreur lors de la sauvegarde du fichier ! ***\n"),
              std::string::npos);
    EXPECT_TRUE(run.err.starts_with(
        "citations : sauvegarde de citations.dat impossible : " + reason + "\n"))
        << run.err;
    // The run's whole list kept in the user's state directory, off the full disk.
    const std::vector<std::string> rescue = etat.Secours();
    ASSERT_EQ(rescue.size(), 1u) << run.err;
    EXPECT_NE(run.err.find("la collection est gard\xC3\xA9"
                           "e dans " +
                           rescue[0]),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFileBytes(rescue[0]), FileOf(grown));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  } else {
    EXPECT_EQ(run.err,
              "citations-outil : le fichier citations.dat n'a pas pu \xC3\xAAtre "
              "enregistr\xC3\xA9 (" +
                  reason + ") ; il est rest\xC3\xA9 tel quel\n");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
  // The old collection as it was, nothing beside it.
  EXPECT_EQ(ReadFileBytes(coll / "citations.dat"), FileOf(old));
  EXPECT_EQ(AllNames(coll), std::vector<std::string>{"citations.dat"});

  // Once there is room, the next run finds the file sound and appends.
  fs::remove(disk.path() / "remplissage");
  const PipedRun check = RunPiped(coll, "", {CITATIONS_OUTIL_BINARY, "verifier"});
  EXPECT_EQ(check.out,
            "citations.dat : fichier sain, " + std::to_string(old.size()) + " citations.\n")
      << check.err;
  for (const auto& e : fs::directory_iterator(tmp.path())) fs::remove(e.path());
  const PipedRun again = RunPiped(coll, input, argv);
  EXPECT_EQ(again.status.code, 0) << again.err;
  EXPECT_EQ(ReadFileBytes(coll / "citations.dat"), FileOf(grown));
  EXPECT_EQ(AllNames(coll), std::vector<std::string>{"citations.dat"});
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Command command : {Command::Citations, Command::Ajouter})
    for (const Moment& moment : kMoments) rows.push_back({command, moment});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Moments, AppendFullDisk, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           return std::string(p.param.command == Command::Citations ? "Citations"
                                                                                    : "Ajouter") +
                                  p.param.moment.name;
                         });

}  // namespace
