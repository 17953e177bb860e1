// Several processes on one collection at once, as users run them: the
// program on a terminal adding quotations while lookups loop in another
// terminal and imports run, imports racing to create a collection, and
// writers waiting for the lock while its holder changes the file in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/collection_fichier.hpp"
#include "support/dialogue.hpp"
#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::string kFin = "\r\n";

// A CSV import of `count` quotations whose texts start with `tag`.
std::string ImportCsv(const std::string& tag, int count) {
  std::string csv = "texte,opus,page,clefs\r\n";
  for (int i = 0; i < count; ++i) csv += tag + " " + std::to_string(i) + ",drill,1,exercice\r\n";
  return csv;
}

// Every text of the file at `path`, with how often it occurs; empty unless it loads whole.
std::map<std::string, int> Texts(const std::filesystem::path& path) {
  Liste liste;
  std::map<std::string, int> texts;
  if (ChargementCollection(path.c_str(), liste.tete, liste.queue).Statut !=
      TStatutChargement::Complet)
    return texts;
  for (const Quotation& q : liste.Contents()) ++texts[q.texte];
  return texts;
}

// Lookups looping in a process of their own until told to stop, as a user in
// another terminal would run them; it reports how many ran and the first failure.
class ReaderLoop {
 public:
  explicit ReaderLoop(const TempDir& dir) {
    int stop[2], report[2];
    if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("");
    pid_ = fork();
    if (pid_ == 0) {
      close(stop[1]);
      close(report[0]);
      fcntl(stop[0], F_SETFL, O_NONBLOCK);
      int runs = 0;
      std::string failure;
      char c;
      while (read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
        const bool check = runs % 2 == 0;
        const PipedRun run =
            check ? RunOutil(dir, {"verifier"}) : RunOutil(dir, {"chercher", "drill"});
        ++runs;
        const bool ok = run.status.exited && run.status.code == 0 &&
                        (!check || run.out.find("fichier sain") != std::string::npos);
        if (!ok && failure.empty())
          failure = (check ? "verifier: " : "chercher: ") + run.out + run.err;
      }
      const std::string text = std::to_string(runs) + "\n" + failure;
      if (write(report[1], text.data(), text.size()) < 0) _exit(1);
      _exit(0);
    }
    close(stop[0]);
    close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
  }
  ~ReaderLoop() {
    if (pid_ > 0) Stop();
  }

  // Stops the loop; the number of lookups run and the first failure, if any.
  std::pair<int, std::string> Stop() {
    close(stop_);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(report_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(report_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    const std::size_t eol = text.find('\n');
    if (eol == std::string::npos) return {0, "the reader loop gave no report"};
    return {std::stoi(text.substr(0, eol)), text.substr(eol + 1)};
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

// One whole entry typed on the program's terminal.
bool Entry(PtySession& pty, const std::string& texte) {
  pty.Send("N");
  if (!pty.Expect("   Texte : ")) return false;
  pty.Send(texte + "\r");
  if (!pty.Expect("   Opus  : ")) return false;
  pty.Send("drill\r");
  if (!pty.Expect("   Page  : ")) return false;
  pty.Send("3\r");
  if (!pty.Expect("   Clefs : ")) return false;
  pty.Send("saisie\r");
  return pty.Expect("=> Votre choix : ");
}

TEST(Concurrence, TheProgramImportsAndLookupsTogetherLoseNothingAndNeverFail) {
  TempDir dir;
  std::vector<Quotation> initial;
  for (int i = 0; i < 300; ++i)
    initial.push_back({"drill initial " + std::to_string(i), "", 1, ""});
  WriteFileBytes(dir / "citations.dat", FileOf(initial));
  std::map<std::string, int> expected;
  for (const Quotation& q : initial) ++expected[q.texte];

  ReaderLoop readers(dir);
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    PtySession pty(dir.path());
    ASSERT_TRUE(pty.Expect(MenuText(kFin)));
    // Never an empty start, whatever the lookups were doing.
    EXPECT_EQ(pty.transcript().find("***"), std::string::npos) << Escaped(pty.transcript());
    for (int k = 0; k < 3; ++k) {
      const std::string texte = "drill tapée " + std::to_string(session) + "-" + std::to_string(k);
      ASSERT_TRUE(Entry(pty, texte));
      ++expected[texte];
      if (k == 1) {
        // An import between this session's load and its save.
        const std::string tag = "drill entre " + std::to_string(session);
        WriteFileBytes(dir / "entre.csv", ImportCsv(tag, 50));
        const PipedRun import = RunOutil(dir, {"importer", "--format", "csv", "entre.csv"});
        ASSERT_EQ(import.status.code, 0) << import.err;
        for (int i = 0; i < 50; ++i) ++expected[tag + " " + std::to_string(i)];
      }
    }
    // And one that races the save itself.
    const std::string tag = "drill pendant " + std::to_string(session);
    WriteFileBytes(dir / "pendant.csv", ImportCsv(tag, 50));
    pty.Send("Q");
    const PipedRun import = RunOutil(dir, {"importer", "--format", "csv", "pendant.csv"});
    ASSERT_EQ(import.status.code, 0) << import.err;
    for (int i = 0; i < 50; ++i) ++expected[tag + " " + std::to_string(i)];
    ASSERT_TRUE(pty.Expect(kCreditLine));
    const ExitStatus status = pty.Wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(pty.transcript().find("***"), std::string::npos) << Escaped(pty.transcript());
  }
  const auto [runs, failure] = readers.Stop();
  EXPECT_EQ(failure, "");
  EXPECT_GT(runs, 4);
  EXPECT_EQ(Texts(dir / "citations.dat"), expected);
  // Nothing needed keeping aside: no backup, no rescue file.
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"citations.dat", "entre.csv", "pendant.csv"}));
}

TEST(Concurrence, TwoImportsIntoACollectionThatDoesNotExistYetAreBothKept) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const int count = 4000;  // enough that each import's write takes a while
    WriteFileBytes(dir / "a.csv", ImportCsv("premier", count));
    WriteFileBytes(dir / "b.csv", ImportCsv("second", count));
    PipedRun runs[2];
    std::thread other([&] { runs[1] = RunOutil(dir, {"importer", "--format", "csv", "b.csv"}); });
    runs[0] = RunOutil(dir, {"importer", "--format", "csv", "a.csv"});
    other.join();
    for (const PipedRun& run : runs) ASSERT_EQ(run.status.code, 0) << run.err;
    const std::map<std::string, int> texts = Texts(dir / "citations.dat");
    EXPECT_EQ(texts.size(), 2u * count);
    EXPECT_EQ(texts.count("premier 0") + texts.count("second 0"), 2u);
  }
}

// Whether the process has the file open and sleeps: the pause between two
// tries of a lock held elsewhere, once it opened the file and looked at it.
bool WaitsForLock(pid_t pid, const std::filesystem::path& file) {
  struct stat target {};
  if (stat(file.c_str(), &target) != 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int tries = 0; tries < 20000; ++tries) {
    bool open = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      struct stat st {};
      if (stat(e.path().c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino)
        open = true;
    }
    std::ifstream syscall(proc + "/syscall");
    long number = -1;
    syscall >> number;
    if (open && (number == SYS_clock_nanosleep || number == SYS_nanosleep)) return true;
    usleep(500);
  }
  return false;
}

// The bytes of the file replaced through its own inode, as a writer does
// that cannot rename a new file in (the file has other hard links).
void ThroughTheFile(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  ASSERT_EQ(close(fd), 0);
}

std::vector<Quotation> Numbered(int count) {
  std::vector<Quotation> out;
  for (int i = 0; i < count; ++i)
    out.push_back({"citation " + std::to_string(i), "recueil", static_cast<std::uint16_t>(i), ""});
  return out;
}

std::vector<Quotation> FirstDeleted(std::vector<Quotation> q) {
  q.erase(q.begin());
  return q;
}

std::vector<Quotation> XAdded(std::vector<Quotation> q) {
  q.push_back({"X", "O", 0, ""});
  return q;
}

// A collection of 2,000 quotations, hard-linked when asked, whose lock a
// process started here will wait for; that process has a TMPDIR of its own,
// which it must leave empty, as it must leave nothing beside the collection.
struct LockWait {
  explicit LockWait(bool lien) : hard_link(lien) {
    WriteFileBytes(file, FileOf(initial));
    if (hard_link) std::filesystem::create_hard_link(file, dir / "lien.dat");
  }

  // Session (a PtySession or a PipeSession) started in the collection's directory.
  template <typename Session, typename... Args>
  void Start(std::optional<Session>& session, Args&&... args) {
    setenv("TMPDIR", tmp.path().c_str(), 1);
    session.emplace(dir.path(), std::forward<Args>(args)...);
    unsetenv("TMPDIR");
  }

  void ExpectNothingLeft() const {
    std::vector<std::string> names = {"citations.dat"};
    if (hard_link) names.push_back("lien.dat");
    EXPECT_EQ(Entries(dir.path()), names);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }

  TempDir dir, tmp;
  const std::vector<Quotation> initial = Numbered(2000);
  const std::filesystem::path file = dir / "citations.dat";
  const bool hard_link;
};

// What a companion command does in place to the collection while it holds
// the lock the program's save waits for; the contents after it.
struct InPlaceCase {
  const char* name;
  bool hard_link;
  std::vector<Quotation> (*change)(std::vector<Quotation>);
};

const InPlaceCase kInPlace[] = {
    // ajouter: the record after the last, then the count.
    {"appended", false, XAdded},
    // supprimer 1 --oui on a hard-linked file.
    {"firstDeletedThroughALink", true, FirstDeleted},
    // modifier 2 on a hard-linked file.
    {"secondModifiedThroughALink", true,
     [](std::vector<Quotation> q) {
       q[1].texte = "le texte modifié de la deuxième";
       return q;
     }},
};

TEST(Concurrence, TheProgramsSaveWaitingForTheLockKeepsWhatItsHolderChanged) {
  for (const InPlaceCase& c : kInPlace) {
    SCOPED_TRACE(c.name);
    LockWait w(c.hard_link);
    std::optional<PtySession> pty;
    w.Start(pty);
    ASSERT_TRUE(pty->Expect(MenuText(kFin)));
    ASSERT_TRUE(Entry(*pty, "tapée pendant la session"));
    std::optional<LockHolder> writer(std::in_place, w.file);
    pty->Send("Q");
    ASSERT_TRUE(WaitsForLock(pty->pid(), w.file)) << pty->Report();
    const std::vector<Quotation> changed = c.change(w.initial);
    if (c.hard_link) {
      ThroughTheFile(w.file, FileOf(changed));
    } else {
      // The new record after the last, then the new count, as an append writes them.
      const int fd = open(w.file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string record = Record(changed.back());
      ASSERT_EQ(
          pwrite(fd, record.data(), record.size(), static_cast<off_t>(FileOf(w.initial).size())),
          static_cast<ssize_t>(record.size()));
      const std::string count = Entier(static_cast<std::int64_t>(changed.size()));
      ASSERT_EQ(pwrite(fd, count.data(), 4, 0), 4);
      ASSERT_EQ(close(fd), 0);
    }
    writer.reset();
    ASSERT_TRUE(pty->Expect(kCreditLine));
    const ExitStatus status = pty->Wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(pty->transcript().find("***"), std::string::npos) << Escaped(pty->transcript());
    std::vector<Quotation> expected = changed;
    expected.push_back({"tapée pendant la session", "drill", 3, "saisie"});
    EXPECT_TRUE(ReadFileBytes(w.file) == FileOf(expected)) << "the other writer's change is lost";
    w.ExpectNothingLeft();
  }
}

// A companion command waits for the same lock, on a hard-linked file, while
// its holder changes the file in place: the command works on what the
// holder left, and keeps it.
struct CompanionCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<Quotation> (*holder)(std::vector<Quotation>);   // the holder's change
  std::vector<Quotation> (*command)(std::vector<Quotation>);  // then the command's
};

const CompanionCase kCompanions[] = {
    {"ajouter", {"ajouter", "--texte", "X", "--opus", "O"}, FirstDeleted, XAdded},
    {"supprimer", {"supprimer", "1", "--oui"}, XAdded, FirstDeleted},
    {"modifier",
     {"modifier", "2", "--texte", "T"},
     XAdded,
     [](std::vector<Quotation> q) {
       q[1].texte = "T";
       return q;
     }},
};

TEST(Concurrence, ACommandWaitingForTheLockKeepsWhatItsHolderChanged) {
  for (const CompanionCase& c : kCompanions) {
    SCOPED_TRACE(c.name);
    LockWait w(true);
    // Held here, not by a LockHolder: the command would inherit its pipe and
    // keep the holder from letting go.
    const int held = open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), CITATIONS_OUTIL_BINARY);
    std::optional<PipeSession> command;
    w.Start(command, argv);
    ASSERT_TRUE(WaitsForLock(command->pid(), w.file)) << Escaped(command->output());
    const std::vector<Quotation> left = c.holder(w.initial);
    ThroughTheFile(w.file, FileOf(left));
    close(held);
    const ExitStatus status = command->Wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << Escaped(command->output());
    EXPECT_TRUE(ReadFileBytes(w.file) == FileOf(c.command(left))) << Escaped(command->output());
    w.ExpectNothingLeft();
  }
}

}  // namespace
