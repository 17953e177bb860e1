// citations-outil with the files people hand it: the fortune file and its
// index read by fortune itself, the redirections that would destroy the
// collection, a spreadsheet's CSV, the texte form read back.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "outil/commun/export_fichier.hpp"
#include "support/donnees_fichier.hpp"
#include "support/ecriture.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::vector<Quotation> kCollection = {
    {"Le c\xC5\x93ur a ses raisons",
     "Pens\xC3\xA9"
     "es",
     277, "coeur"},
    {"Sur\ndeux lignes", "", 0, ""},
    {"Troisi\xC3\xA8me", "Carnet", 0, "a, b"},
};

class OutilFichiers : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "citations.dat", FileOf(kCollection)); }
  std::string Data() const { return ReadFileBytes(dir / "citations.dat"); }
  // The command through sh, for its redirections.
  PipedRun Shell(const std::string& ligne) {
    return RunPiped(dir.path(), "",
                    {"/bin/sh", "-c", "O='" + std::string(CITATIONS_OUTIL_BINARY) + "'; " + ligne});
  }
  TempDir dir;
};

TEST_F(OutilFichiers, FortuneReadsTheExportAndItsIndexWithoutStrfile) {
  const std::string fortune = "/usr/games/fortune";
  if (!std::filesystem::exists(fortune)) GTEST_SKIP() << "fortune is not installed";
  const PipedRun run = RunOutil(dir, {"exporter", "--format", "fortune", "--sortie", "mes"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  ASSERT_TRUE(std::filesystem::exists(dir / "mes.dat"));
  EXPECT_EQ(
      std::filesystem::status(dir / "mes").permissions() & std::filesystem::perms::others_read,
      std::filesystem::perms::others_read);
  // -m prints every quotation that matches, each found through the index's offsets.
  const PipedRun tout = RunPiped(dir.path(), "", {fortune, "-m", "", (dir / "mes").string()});
  const std::string attendu =
      "Le c\xC5\x93ur a ses raisons\n\t-- Pens\xC3\xA9"
      "es, p. 277\n\tClefs : coeur\n%\nSur\ndeux lignes\n%\nTroisi\xC3\xA8me\n\t-- Carnet\n\t"
      "Clefs : a, b\n%\n";
  EXPECT_EQ(Escaped(tout.out), Escaped(attendu)) << tout.err;
  const PipedRun une = RunPiped(dir.path(), "", {fortune, (dir / "mes").string()});
  EXPECT_EQ(une.status.code, 0) << une.err;
  EXPECT_NE(attendu.find(une.out), std::string::npos) << Escaped(une.out);
  EXPECT_EQ(Data(), FileOf(kCollection));
}

// The habit of fortune's users: the export at the collection's name
// without .dat, then strfile, whose index takes the collection's place.
// verifier tells the index and how to make the collection again from the
// file it indexes, and that way brings it back byte for byte.
TEST_F(OutilFichiers, AStrfileIndexOverTheCollectionIsToldAndUndone) {
  if (!std::filesystem::exists("/usr/bin/strfile")) GTEST_SKIP() << "strfile is not installed";
  const std::string mv =
      "mettez l'index de c\xC3\xB4t\xC3\xA9 (mv citations.dat "
      "citations.dat.strfile), puis citations-outil importer --format fortune "
      "citations";
  const std::string debut =
      "citations-outil : citations.dat n'est pas un recueil : c'est l'index qu'\xC3\xA9"
      "crit strfile pour le fichier citations (strfile citations l'a \xC3\xA9"
      "crit \xC3\xA0 la place du recueil). ";
  const struct {
    const char* nom;
    const char* avant;  // run after strfile, before verifier
    std::string verdict;
  } cas[] = {
      {"tel quel", "true",
       debut + "Le recueil se refait de citations : " + mv +
           " ; d'un export fortune du recueil, il revient octet pour octet.\n"},
      {"changé depuis", "echo suite >> citations",
       debut + "citations a chang\xC3\xA9 depuis : " + mv + " en reprend ce qu'il contient.\n"},
      {"parti", "rm citations",
       debut + "citations, dont il est l'index, n'est pas l\xC3\xA0 : le recueil ne s'en refait "
               "pas.\n"},
  };
  for (const auto& c : cas) {
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    const PipedRun habitude = Shell(std::string("$O exporter --format fortune > citations && "
                                                "strfile citations >/dev/null && ") +
                                    c.avant);
    ASSERT_EQ(habitude.status.code, 0) << c.nom << habitude.err;
    const PipedRun verifier = RunOutil(dir, {"verifier"});
    EXPECT_EQ(verifier.status.code, 1) << c.nom;
    EXPECT_EQ(verifier.out, "") << c.nom;
    EXPECT_EQ(verifier.err, c.verdict) << c.nom;
    // The import that comes first to mind says what is in the way.
    if (std::string(c.avant) == "rm citations") continue;
    const std::string index = Data();
    const PipedRun importer = RunOutil(dir, {"importer", "--format", "fortune", "citations"});
    EXPECT_EQ(importer.status.code, 1) << c.nom;
    EXPECT_NE(importer.err.find("citations.dat n'est pas un recueil : c'est l'index qu'\xC3\xA9"
                                "crit strfile ; rien n'a \xC3\xA9t\xC3\xA9 fait"),
              std::string::npos)
        << c.nom << importer.err;
    EXPECT_EQ(Data(), index) << c.nom;
  }
  // What verifier says to do, done.
  WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
  ASSERT_EQ(Shell("$O exporter --format fortune > citations && strfile citations >/dev/null && "
                  "mv citations.dat citations.dat.strfile && $O importer --format fortune "
                  "citations")
                .status.code,
            0);
  EXPECT_EQ(Data(), FileOf(kCollection));
  // With --fichier, the command says it too.
  ASSERT_EQ(Shell("mkdir d && $O --fichier d/r.dat ajouter --texte t >/dev/null && "
                  "$O --fichier d/r.dat exporter --format fortune > d/r && strfile d/r >/dev/null")
                .status.code,
            0);
  const PipedRun option = RunOutil(dir, {"--fichier", "d/r.dat", "verifier"});
  EXPECT_NE(
      option.err.find("puis citations-outil --fichier d/r.dat importer --format fortune d/r ;"),
      std::string::npos)
      << option.err;
}

// fortune's folder as a glob: each file and its index beside it. The index
// is left out, named once; one whose file is not given is refused as before.
TEST_F(OutilFichiers, AGlobOfFortuneFilesLeavesTheirIndexesOut) {
  if (!std::filesystem::exists("/usr/bin/strfile")) GTEST_SKIP() << "strfile is not installed";
  ASSERT_EQ(Shell("mkdir f && printf 'un\\n%%\\ndeux\\n%%\\n' > f/a && printf 'trois\\n%%\\n' > "
                  "f/b && strfile f/a >/dev/null && strfile f/b >/dev/null && cp f/a.dat seul.dat")
                .status.code,
            0);
  const PipedRun run =
      Shell("$O --fichier g.dat importer --format fortune f/* && $O --fichier g.dat verifier");
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err,
            "citations-outil : 2 index de strfile laiss\xC3\xA9s de c\xC3\xB4t\xC3\xA9, leurs "
            "fichiers fortune lus : f/a.dat, f/b.dat\n");
  EXPECT_EQ(run.out,
            "f/a : 2 citations import\xC3\xA9"
            "es.\nf/b : 1 citation import\xC3\xA9"
            "e.\nEn tout : 3 citations import\xC3\xA9"
            "es ; le recueil en compte 3.\ng.dat : fichier sain, 3 citations.\n");
  const PipedRun seul = Shell("$O --fichier h.dat importer --format fortune f/a seul.dat");
  EXPECT_EQ(seul.status.code, 1);
  EXPECT_NE(seul.err.find("seul.dat, ligne 1 : c'est l'index qu'\xC3\xA9"
                          "crit strfile"),
            std::string::npos)
      << seul.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "h.dat"));
}

TEST_F(OutilFichiers, TheCollectionIsNeverWhereAnExportGoes) {
  std::filesystem::create_hard_link(dir / "citations.dat", dir / "lien.dat");
  const std::string poemes = FileOf({{"Un autre recueil", "", 0, ""}});
  WriteFileBytes(dir / "poemes.dat", poemes);
  struct Cas {
    std::string ligne;
    int statut;
    std::string message;  // a part of standard error
  };
  const Cas cas[] = {
      {"$O exporter --format fortune --sortie citations", 1,
       "l'index de citations s'\xC3\xA9"
       "crirait dans citations.dat, le nom d'un recueil"},
      {"$O exporter --format fortune --sortie lien", 1,
       "l'index de lien s'\xC3\xA9"
       "crirait dans lien.dat"},
      {"$O exporter --format fortune --sortie poemes", 1,
       "l'index de poemes s'\xC3\xA9"
       "crirait dans poemes.dat, qui n'est pas un index de fortune"},
      // Its own index from before is replaced.
      {"$O exporter --format fortune --sortie recit", 0, ""},
      {"$O exporter --format fortune --sortie recit", 0, ""},
      {"$O exporter --format csv --sortie citations.dat", 1,
       "citations.dat est le fichier du recueil lui-m\xC3\xAAme"},
      {"$O exporter --format fortune > citations", 0,
       "attention : la sortie standard est citations, \xC3\xA0 c\xC3\xB4t\xC3\xA9 du recueil "
       "citations.dat ; strfile citations \xC3\xA9"
       "crirait son index dans citations.dat"},
      {"$O exporter --format csv >> citations.dat", 1,
       "la sortie standard est le fichier du recueil citations.dat lui-m\xC3\xAAme ; rien n'a "
       "\xC3\xA9t\xC3\xA9 export\xC3\xA9"},
  };
  for (const auto& [ligne, statut, message] : cas) {
    const PipedRun run = Shell(ligne);
    EXPECT_EQ(run.status.code, statut) << ligne << "\n" << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << ligne << "\n" << run.err;
    EXPECT_EQ(Data(), FileOf(kCollection)) << ligne;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "citations.dat.dat"));
  EXPECT_EQ(ReadFileBytes(dir / "poemes.dat"), poemes);

  // A collection that cannot be read leaves an earlier export as it was.
  WriteFileBytes(dir / "mes", "ancien\n%\n");
  const PipedRun absent = RunOutil(
      dir, {"--fichier", "absent.dat", "exporter", "--format", "fortune", "--sortie", "mes"});
  EXPECT_EQ(absent.status.code, 1);
  EXPECT_EQ(ReadFileBytes(dir / "mes"), "ancien\n%\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "mes.dat"));
  EXPECT_EQ(AllNames(dir.path()),
            (std::vector<std::string>{"citations", "citations.dat", "lien.dat", "mes", "poemes.dat",
                                      "recit", "recit.dat"}));
}

// --sortie writes a regular file, whole, then puts it at the name: a name
// that gives anything else is refused before a byte is written, with a
// message that names it, and so is one that reads as a sound collection,
// through a link or not. A device or a pipe is served by the standard
// output, as the refusal says; an earlier export, a link to one, and a
// name with nothing there are written as before.
TEST_F(OutilFichiers, AnExportGoesToARegularFileOnlyAndNeverOverACollection) {
  namespace fs = std::filesystem;
  const std::string autre = FileOf({{"Un autre recueil", "", 0, ""}});
  WriteFileBytes(dir / "autre.dat", autre);
  fs::create_symlink("autre.dat", dir / "vers-recueil");
  WriteFileBytes(dir / "ancien.csv", "ancien\n");
  fs::create_symlink("ancien.csv", dir / "vers-export");
  fs::create_directory(dir / "dossier");
  ASSERT_EQ(mkfifo((dir / "tube").c_str(), 0600), 0);
  const int prise = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  const std::string nom_prise = (dir / "prise").string();
  ASSERT_LT(nom_prise.size(), sizeof adresse.sun_path);
  nom_prise.copy(adresse.sun_path, nom_prise.size());
  ASSERT_EQ(bind(prise, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse), 0);
  close(prise);
  const std::vector<std::string> avant = AllNames(dir.path());

  const std::string rien = " ; rien n'a \xC3\xA9t\xC3\xA9 export\xC3\xA9";
  struct Cas {
    std::string cible;
    std::string redirection;  // for the shell, after the command
    std::string message;      // the start of standard error; empty: the export is written
  };
  const Cas cas[] = {
      // As root, the rename would put a regular file in place of the device.
      {"/dev/null", "", "/dev/null est un p\xC3\xA9riph\xC3\xA9rique, pas un fichier" + rien},
      // Standard output is the run's pipe; a redirection makes it a file.
      {"/dev/stdout", "",
       "/dev/stdout m\xC3\xA8ne \xC3\xA0 /proc/self/fd/1, qui est un descripteur du processus"},
      {"/dev/stdout", "> sortie.txt", "/dev/stdout m\xC3\xA8ne \xC3\xA0 /proc/self/fd/1"},
      {"/proc/self/fd/3", "3>&1", "/proc/self/fd/3 est un descripteur du processus"},
      {"tube", "", "tube est un tube nomm\xC3\xA9, pas un fichier" + rien},
      {"prise", "", "prise est une socket, pas un fichier" + rien},
      {"dossier", "", "dossier est un dossier" + rien},
      {"autre.dat", "", "autre.dat est un recueil de citations (1 citation)"},
      {"vers-recueil", "", "vers-recueil est un recueil de citations (1 citation)"},
      {"vers-export", "", ""},
      {"ancien.csv", "", ""},
      {"nouveau.csv", "", ""},
  };
  for (const Cas& c : cas) {
    WriteFileBytes(dir / "sortie.txt", "");
    const std::string ligne =
        "$O exporter --format csv --sortie " + c.cible + " " + c.redirection + " < /dev/null";
    const PipedRun run = Shell(ligne);
    EXPECT_EQ(run.status.code, c.message.empty() ? 0 : 1) << ligne << "\n" << run.err;
    EXPECT_EQ(run.out, "") << ligne;
    EXPECT_EQ(ReadFileBytes(dir / "sortie.txt"), "") << ligne;
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "") << ligne;
      EXPECT_EQ(ReadFileBytes(dir / c.cible).substr(0, 22), "texte,opus,page,clefs\r") << ligne;
    } else {
      EXPECT_EQ(run.err.substr(0, 18 + c.message.size()), "citations-outil : " + c.message)
          << ligne << "\n"
          << run.err;
    }
  }
  // A file a writer holds, as the programs hold a collection they write, is
  // taken for one: the wait for its lock ends in a refusal.
  {
    WriteFileBytes(dir / "tenu.dat", "en cours\n");
    const TDescripteur tenu = OuvertureFichier((dir / "tenu.dat").c_str(), O_RDONLY);
    ASSERT_EQ(flock(tenu.Fd, LOCK_EX), 0);
    const PipedRun run = Shell("$O exporter --format csv --sortie tenu.dat");
    EXPECT_EQ(run.status.code, 1);
    EXPECT_NE(run.err.find("tenu.dat est verrouill\xC3\xA9"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "tenu.dat"), "en cours\n");
    fs::remove(dir / "tenu.dat");
  }
  // Nothing refused was touched, nor left beside; the link to an export was
  // replaced, not followed.
  EXPECT_TRUE(fs::is_fifo(dir / "tube"));
  EXPECT_TRUE(fs::is_socket(dir / "prise"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_empty(dir / "dossier"));
  EXPECT_EQ(ReadFileBytes(dir / "autre.dat"), autre);
  EXPECT_TRUE(fs::is_symlink(dir / "vers-recueil"));
  EXPECT_FALSE(fs::is_symlink(dir / "vers-export"));
  std::vector<std::string> apres = avant;
  apres.insert(apres.end(), {"nouveau.csv", "sortie.txt"});
  std::sort(apres.begin(), apres.end());
  std::vector<std::string> noms = AllNames(dir.path());
  noms.erase(std::remove(noms.begin(), noms.end(), ".citations.dat.index"), noms.end());
  EXPECT_EQ(noms, apres);
  EXPECT_EQ(Data(), FileOf(kCollection));
}

// An export written again over an earlier one keeps that file's permissions,
// as a redirection would: one the user made private stays private.
TEST_F(OutilFichiers, AnExportOverAnEarlierOneKeepsItsPermissions) {
  namespace fs = std::filesystem;
  for (const fs::perms droits : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::group_read}) {
    WriteFileBytes(dir / "mes.csv", "ancien\n");
    fs::permissions(dir / "mes.csv", droits);
    const PipedRun run = RunOutil(dir, {"exporter", "--format", "csv", "--sortie", "mes.csv"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_NE(ReadFileBytes(dir / "mes.csv"), "ancien\n");
    EXPECT_EQ(fs::status(dir / "mes.csv").permissions(), droits);
  }
}

TEST_F(OutilFichiers, AnExportThatTheShellEmptiedNamesTheNewestCopy) {
  const struct {
    std::vector<std::string> copies;  // oldest first
    std::string message;
  } cas[] = {
      {{},
       "et aucune copie (citations.dat.bak, citations.dat.secours-...) n'est \xC3\xA0 "
       "c\xC3\xB4t\xC3\xA9 de lui"},
      {{"citations.dat.bak", "citations.dat.secours-20261225-170000", "citations.dat.bak.1"},
       "sa copie la plus r\xC3\xA9"
       "cente est citations.dat.bak.1 (cp citations.dat.bak.1 citations.dat la remet en place)"},
  };
  for (const auto& c : cas) {
    TempDir ici;
    long seconde = 1700000000;
    for (const std::string& copie : c.copies) {
      WriteFileBytes(ici / copie, FileOf(kCollection));
      const timespec quand[2] = {{seconde, 0}, {seconde, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (ici / copie).c_str(), quand, 0), 0);
      seconde += 60;
    }
    WriteFileBytes(ici / "citations.dat", FileOf(kCollection));
    const PipedRun run = RunPiped(
        ici.path(), "",
        {"/bin/sh", "-c",
         "'" + std::string(CITATIONS_OUTIL_BINARY) + "' exporter --format csv > citations.dat"});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_NE(run.err.find("le shell l'a vid\xC3\xA9 avant que la commande ne commence"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// --- A killed export ----------------------------------------------------------

// The size of a file the process has open in dir without a name (O_TMPFILE
// shows as "DIR/#INODE (deleted)"); nothing while it has none.
std::optional<off_t> UnnamedFileSize(pid_t pid, const std::filesystem::path& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* liste = opendir(fds.c_str());
  if (liste == nullptr) return std::nullopt;
  std::optional<off_t> taille;
  while (const dirent* e = readdir(liste)) {
    const std::string fd = fds + "/" + e->d_name;
    char cible[PATH_MAX];
    const ssize_t n = readlink(fd.c_str(), cible, sizeof cible);
    const std::string lien(cible, n > 0 ? static_cast<std::size_t>(n) : 0);
    struct stat st {};
    if (lien.starts_with(dir.string() + "/#") && lien.ends_with(" (deleted)") &&
        stat(fd.c_str(), &st) == 0)
      taille = st.st_size;
  }
  closedir(liste);
  return taille;
}

// Killed while it writes, an export leaves its name as it was and nothing
// beside it: what it wrote had no name yet.
TEST_F(OutilFichiers, AKilledExportLeavesNothingBesideItsName) {
  namespace fs = std::filesystem;
  WriteFileBytes(dir / "citations.dat", FileOf(Large('a', 20000)));
  for (const bool earlier : {false, true}) {
    int killed = 0;
    // A round the export outran (it ended before it was seen writing) is run again.
    for (int round = 0; killed == 0 && round < 20; ++round) {
      if (earlier)
        WriteFileBytes(dir / "mes.csv", "ancien\n");
      else
        fs::remove(dir / "mes.csv");
      const std::vector<std::string> names = AllNames(dir.path());
      const pid_t pid = fork();
      if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(CITATIONS_OUTIL_BINARY, CITATIONS_OUTIL_BINARY, "exporter", "--sans-index",
              "--format", "csv", "--sortie", "mes.csv", static_cast<char*>(nullptr));
        _exit(127);
      }
      int raw = 0;
      bool writing = false;
      while (!writing && waitpid(pid, &raw, WNOHANG) == 0) {
        const std::optional<off_t> size = UnnamedFileSize(pid, dir.path());
        writing = size.has_value() && *size > 0;
      }
      if (!writing) {
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "earlier " << earlier;
        continue;
      }
      EXPECT_EQ(AllNames(dir.path()), names) << "while it writes, earlier " << earlier;
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &raw, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(raw));
      ++killed;
      EXPECT_EQ(AllNames(dir.path()), names) << "earlier " << earlier;
      if (earlier) {
        EXPECT_EQ(ReadFileBytes(dir / "mes.csv"), "ancien\n");
      }
    }
    EXPECT_GT(killed, 0) << "earlier " << earlier;
  }
}

// Refused O_TMPFILE.
int NoUnnamedFile(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return open(path, flags, mode);
}

// The file's ways to its name: unnamed while written where the system
// allows it, else under a temporary name; whatever was at the name (nothing,
// an earlier export, a symbolic link) replaced whole and only at the end.
TEST_F(OutilFichiers, AnExportIsNamedOnlyOnceWholeWithOrWithoutAnUnnamedFile) {
  namespace fs = std::filesystem;
  WriteFileBytes(dir / "autre", "cible du lien\n");
  const struct {
    const char* name;
    bool unnamed;
    const char* earlier;  // "" for none, "->" for a symbolic link to autre
  } cases[] = {
      {"unnamed, new", true, ""},
      {"unnamed, over an earlier one", true, "ancien\n"},
      {"unnamed, over a link", true, "->"},
      {"named, new", false, ""},
      {"named, over an earlier one", false, "ancien\n"},
      {"named, over a link", false, "->"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "mes.txt");
    const std::string earlier = c.earlier;
    if (earlier == "->")
      fs::create_symlink("autre", dir / "mes.txt");
    else if (!earlier.empty())
      WriteFileBytes(dir / "mes.txt", earlier);
    const std::vector<std::string> names = AllNames(dir.path());
    const std::string path = (dir / "mes.txt").string();
    TFichierSortie sortie;
    {
      AppelsDeTest seam;
      if (!c.unnamed) AppelsSysteme.Ouverture = NoUnnamedFile;
      ASSERT_EQ(OuvertureFichierSortie(path, sortie), std::nullopt) << c.name;
    }
    EXPECT_EQ(!sortie.Nouveau.Nomme, c.unnamed) << c.name;
    ASSERT_TRUE(EcritureFichier(sortie.Nouveau.Fichier.Fd, std::string_view("nouveau\n")))
        << c.name;
    // While it is written: the name as it was, and a temporary one only where needed.
    std::vector<std::string> during = AllNames(dir.path());
    if (!c.unnamed) {
      ASSERT_EQ(during.size(), names.size() + 1) << c.name;
      std::erase_if(during, [](const std::string& n) { return n.starts_with(".mes.txt."); });
    }
    EXPECT_EQ(during, names) << c.name;
    if (!earlier.empty() && earlier != "->") {
      EXPECT_EQ(ReadFileBytes(dir / "mes.txt"), earlier) << c.name;
    }
    ASSERT_EQ(ValidationFichierSortie(sortie), std::nullopt) << c.name;
    EXPECT_FALSE(fs::is_symlink(dir / "mes.txt")) << c.name;
    EXPECT_EQ(ReadFileBytes(dir / "mes.txt"), "nouveau\n") << c.name;
    EXPECT_EQ(ReadFileBytes(dir / "autre"), "cible du lien\n") << c.name;
    std::vector<std::string> after = names;
    if (earlier.empty()) {
      after.push_back("mes.txt");
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(AllNames(dir.path()), after) << c.name;
  }
  // The fixed name of the new file taken (a kill between its naming and its
  // rename, or another export): said, and the earlier export left as it was.
  WriteFileBytes(dir / ".mes.txt.nouveau", "reste");
  for (const bool unnamed : {true, false}) {
    TFichierSortie sortie;
    AppelsDeTest seam;
    if (!unnamed) AppelsSysteme.Ouverture = NoUnnamedFile;
    std::optional<std::string> message = OuvertureFichierSortie((dir / "mes.txt").string(), sortie);
    if (!message) message = ValidationFichierSortie(sortie);
    ASSERT_TRUE(message.has_value()) << unnamed;
    EXPECT_NE(message->find((dir / ".mes.txt.nouveau").string() + " est déjà là"),
              std::string::npos)
        << *message;
    EXPECT_EQ(ReadFileBytes(dir / "mes.txt"), "nouveau\n") << unnamed;
    EXPECT_EQ(ReadFileBytes(dir / ".mes.txt.nouveau"), "reste") << unnamed;
  }
}

// What a spreadsheet writes: semicolons, Windows-1252, CR LF at the end of
// rows and inside cells, a column of its own, pages in hexadecimal.
TEST_F(OutilFichiers, ASpreadsheetsCsvIsImportedAsItComes) {
  WriteFileBytes(dir / "tableur.csv",
                 "Citation;Auteur;page;Notes\r\n"
                 "\"L'\xE9t\xE9\r\nsur deux lignes\";Camus;$1F;lu en 2020\r\n"
                 "Caf\xE9 noir;;12;\r\n");
  PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "--encodage", "windows-1252",
                                "--colonnes", "texte=Citation,opus=Auteur", "tableur.csv"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err,
            "citations-outil : tableur.csv : colonne laiss\xC3\xA9"
            "e de c\xC3\xB4t\xC3\xA9 : \xC2\xAB Notes \xC2\xBB ; --colonnes clefs=Notes en lirait "
            "les clefs\n");
  EXPECT_EQ(run.out,
            "2 citations import\xC3\xA9"
            "es ; le recueil en compte 5.\n");
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back({"L'\xC3\xA9t\xC3\xA9\nsur deux lignes", "Camus", 31, ""});
  attendu.push_back({"Caf\xC3\xA9 noir", "", 12, ""});
  EXPECT_EQ(Data(), FileOf(attendu));
}

// The CSV a spreadsheet set in French opens as it is (semicolons, a byte
// order mark), read back as it is; --separateur also where the header
// cannot tell.
TEST_F(OutilFichiers, ACsvForAFrenchSpreadsheetIsReadBackAsItIs) {
  std::vector<Quotation> recueil = kCollection;
  recueil.push_back({"Un; deux, \"trois\"", "A, B", 3, "x;y"});
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  const PipedRun exporte = RunOutil(
      dir, {"exporter", "--format", "csv", "--separateur", ";", "--bom", "--sortie", "f.csv"});
  ASSERT_EQ(exporte.status.code, 0) << exporte.err;
  EXPECT_EQ(ReadFileBytes(dir / "f.csv"),
            "\xEF\xBB\xBFtexte;opus;page;clefs\r\n"
            "Le c\xC5\x93ur a ses raisons;Pens\xC3\xA9"
            "es;277;coeur\r\n"
            "\"Sur\ndeux lignes\";;0;\r\n"
            "Troisi\xC3\xA8me;Carnet;0;a, b\r\n"
            "\"Un; deux, \"\"trois\"\"\";A, B;3;\"x;y\"\r\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--separateur", "point-virgule"}}) {
    std::filesystem::remove(dir / "relu.dat");
    std::vector<std::string> arguments = {"--fichier", "relu.dat", "importer",
                                          "--format",  "csv",      "f.csv"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const PipedRun relu = RunOutil(dir, arguments);
    EXPECT_EQ(relu.status.code, 0) << relu.err;
    EXPECT_EQ(relu.err, "");
    EXPECT_EQ(ReadFileBytes(dir / "relu.dat"), FileOf(recueil));
  }
  // One column, commas in the texts: the header has no separator to show.
  WriteFileBytes(dir / "une.csv", "texte\r\nUn, deux\r\n");
  const PipedRun tab = RunOutil(dir, {"--fichier", "une.dat", "importer", "--format", "csv",
                                      "--separateur", "tab", "une.csv"});
  EXPECT_EQ(tab.status.code, 0) << tab.err;
  EXPECT_EQ(ReadFileBytes(dir / "une.dat"), FileOf({{"Un, deux", "", 0, ""}}));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refus[] = {
      {{"exporter", "--format", "json", "--bom"}, "l'option --bom ne sert qu'au format csv"},
      {{"exporter", "--format", "texte", "--separateur", ";"},
       "l'option --separateur ne sert qu'au format csv"},
      {{"importer", "--format", "json", "--separateur", ";", "f.csv"},
       "l'option --separateur ne sert qu'au format csv"},
      {{"exporter", "--format", "csv", "--separateur", "|"}, "s\xC3\xA9parateur inconnu"},
  };
  for (const auto& r : refus) {
    const PipedRun run = RunOutil(dir, r.args);
    EXPECT_EQ(run.status.code, 2) << r.err;
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  }
}

// A column left aside is offered to a field no column gives: the one its name
// hints at, else the first; to none when every field has its column.
TEST_F(OutilFichiers, AColumnLeftAsideIsOfferedToAFieldNoColumnGives) {
  const std::string debut =
      "citations-outil : entr\xC3\xA9"
      "e standard : colonne laiss\xC3\xA9"
      "e de c\xC3\xB4t\xC3\xA9 : ";
  const struct {
    std::string entete;
    std::string conseil;  // after the column's name
  } cases[] = {
      {"texte,opus,Mots-cl\xC3\xA9s", " ; --colonnes clefs=Mots-cl\xC3\xA9s en lirait les clefs"},
      {"texte,Mots-cl\xC3\xA9s", " ; --colonnes clefs=Mots-cl\xC3\xA9s en lirait les clefs"},
      {"texte,clefs,Auteur", " ; --colonnes opus=Auteur en lirait l'opus"},
      {"texte,Notes", " ; --colonnes opus=Notes en lirait l'opus"},
      {"texte,opus,clefs,Num\xC3\xA9ro de page",
       " ; --colonnes page=Num\xC3\xA9ro de page en lirait la page"},
      {"texte,opus,page,clefs,Notes", ""},
  };
  for (const auto& c : cases) {
    const std::size_t virgules =
        static_cast<std::size_t>(std::count(c.entete.begin(), c.entete.end(), ','));
    const std::string colonne = c.entete.substr(c.entete.rfind(',') + 1);
    const PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "--essai", "-"},
                                  c.entete + "\nun" + std::string(virgules, ',') + "\n");
    EXPECT_EQ(run.status.code, 0) << c.entete << run.err;
    EXPECT_EQ(run.err, debut + "\xC2\xAB " + colonne + " \xC2\xBB" + c.conseil + "\n") << c.entete;
  }
}

TEST_F(OutilFichiers, SeveralFilesInOneCallEachReported) {
  WriteFileBytes(dir / "a", "un\n%\ndeux\n%\n");
  WriteFileBytes(dir / "b", "trois\n%\nun\n%\n");
  const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", "a", "b"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "a : 2 citations import\xC3\xA9"
            "es.\nb : 1 citation import\xC3\xA9"
            "e (1 doublon \xC3\xA9"
            "cart\xC3\xA9).\nEn tout : 3 citations import\xC3\xA9"
            "es ; le recueil en compte 6.\n");
  // One that cannot be read stops them all.
  const PipedRun absent = RunOutil(dir, {"importer", "--format", "fortune", "a", "absent"});
  EXPECT_EQ(absent.status.code, 1);
  EXPECT_EQ(
      absent.err,
      "citations-outil : absent ne peut pas \xC3\xAAtre lu : fichier absent\n"
      "citations-outil : 1 fichier sur 2 ne peut pas \xC3\xAAtre lu ; rien n'a \xC3\xA9t\xC3\xA9"
      " import\xC3\xA9\n");
}

// Texts whose lines look like the form's own: exported, then read back by
// ajouter - and by importer --format texte, they are the same quotations.
TEST_F(OutilFichiers, TheTexteFormGivesBackWhatItWrites) {
  const std::vector<Quotation> textes = {
      {"a\"\n   Opus  : x\n   Page  : 1\n   Clefs : y\n\n\"b", "o", 2, "k"},
      {"fin\n   opus : x\"", "", 0, ""},
      {"\\   Opus  : d\xC3\xA9j\xC3\xA0 \xC3\xA9"
       "chapp\xC3\xA9",
       "", 3, ""},
      {"ordinaire\nsur deux lignes", "Opus", 4, "a, b"},
  };
  WriteFileBytes(dir / "citations.dat", FileOf(textes));
  const PipedRun exporte = RunOutil(dir, {"exporter", "--format", "texte"});
  ASSERT_EQ(exporte.status.code, 0) << exporte.err;
  // An ordinary text goes out as the program shows it.
  EXPECT_NE(exporte.out.find(Shown(textes[3])), std::string::npos) << exporte.out;
  WriteFileBytes(dir / "forme.txt", exporte.out);
  const std::vector<std::vector<std::string>> lectures = {
      {"--fichier", "ajout.dat", "ajouter", "-"},
      {"--fichier", "import.dat", "importer", "--format", "texte", "forme.txt"},
  };
  for (const auto& arguments : lectures) {
    const PipedRun run = RunOutil(dir, arguments, exporte.out);
    EXPECT_EQ(run.status.code, 0) << arguments[1] << "\n" << run.err;
    EXPECT_EQ(Escaped(ReadFileBytes(dir / arguments[1])), Escaped(FileOf(textes))) << arguments[1];
  }
}

// Only a file, a pipe or a terminal has an end to read to: a directory or a
// device is refused as an unreadable file is, the collection untouched;
// standard input goes on being read from a pipe or from a file.
TEST_F(OutilFichiers, WhatHasNoEndIsRefusedAndStandardInputIsReadFromAPipeOrAFile) {
  std::filesystem::create_directory(dir / "dossier");
  struct Refus {
    std::string source;
    std::string raison;
  };
  for (const Refus& r : {Refus{"/dev/zero", "ce n'est pas un fichier ordinaire"},
                         Refus{"dossier", "c'est un r\xC3\xA9pertoire"}}) {
    const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", r.source});
    EXPECT_EQ(run.status.code, 1) << r.source;
    EXPECT_EQ(run.out, "") << r.source;
    std::string attendu = "citations-outil : ";
    attendu.append(r.source).append(" ne peut pas \xC3\xAAtre lu : ").append(r.raison) += '\n';
    EXPECT_EQ(run.err, attendu) << r.source;
    EXPECT_EQ(Data(), FileOf(kCollection)) << r.source;
  }
  const PipedRun tube = RunOutil(dir, {"importer", "--format", "fortune", "-"},
                                 "du tube\n%\nLE COEUR a ses raisons\n\t-- Pens\xC3\xA9"
                                 "es\n");
  EXPECT_EQ(tube.status.code, 0) << tube.err;
  EXPECT_EQ(tube.out,
            "1 citation import\xC3\xA9"
            "e (1 doublon \xC3\xA9"
            "cart\xC3\xA9) ; le recueil en compte 4.\n");
  WriteFileBytes(dir / "entree.fortune", "d'un fichier\n%\n");
  const std::string ligne = "\"$O\" importer --format fortune - < entree.fortune";
  const PipedRun fichier = Shell(ligne);
  EXPECT_EQ(fichier.status.code, 0) << fichier.err;
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back({"du tube", "", 0, ""});
  attendu.push_back({"d'un fichier", "", 0, ""});
  EXPECT_EQ(Data(), FileOf(attendu));
}

}  // namespace
