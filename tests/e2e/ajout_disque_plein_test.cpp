// The appending save on a disk that fills at each of its steps: citations
// saving the quotations a run typed after a collection it loaded whole, and
// citations-outil ajouter. Each fails with its message and the old collection
// whole, leaves no note, and the next run loads cleanly and appends.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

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

// A file system that cannot reserve space: fallocate(2) refused as
// unsupported, so that the append's writes meet the full disk themselves.
void NoReservation() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(126);
}

struct Moment {
  const char* name;
  bool reserves;  // the file system reserves the append's space first
  // Pages left free, given those the reservation takes.
  std::size_t (*free_pages)(std::size_t reserved);
  const char* step;  // the failed step, in the message's words
};

const Moment kMoments[] = {
    {"NoRoomAtAll", true, [](std::size_t) -> std::size_t { return 0; },
     "r\xC3\xA9servation de la place sur le disque"},
    // The records' place reserved, none left for the note.
    {"WhileTheNoteIsWritten", true, [](std::size_t reserved) { return reserved; },
     "\xC3\xA9"
     "criture de la note d'ajout"},
    // Room for the note and a page of the records.
    {"WhileTheRecordsAreAppended", false, [](std::size_t) -> std::size_t { return 2; },
     "\xC3\xA9"
     "criture de la suite du fichier"},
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

TEST_P(AppendFullDisk, FailsWithItsMessageTheOldCollectionWholeAndNoNoteLeft) {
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

  const std::size_t reserved =
      (FileOf(grown).size() + kPage - 1) / kPage - FileOf(old).size() / kPage;
  ASSERT_GE(reserved, 3u);
  const std::size_t left = row.moment.free_pages(reserved);
  ASSERT_GE(disk.FreePages(), left);
  Fill(disk.path() / "remplissage", (disk.FreePages() - left) * kPage);
  ASSERT_EQ(disk.FreePages(), left);
  const PipedRun run = RunPiped(coll, input, argv, 20000,
                                row.moment.reserves ? ChildSetup{} : ChildSetup{NoReservation});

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
