// A collection kept in git: fusionner as the merge driver, exporter as the
// textconv, config-git for the set-up; with the real git, in temporary
// repositories, HOME a temporary directory so that no user setting counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

Quotation Q(const std::string& texte) {
  return {texte, "opus de " + texte, 7, "clef"};
}

// What exporter --format texte writes for the quotations.
std::string Texte(const std::vector<Quotation>& quotations) {
  std::string texte;
  for (const Quotation& q : quotations) texte += (texte.empty() ? "" : "\n") + Shown(q);
  return texte;
}

class OutilGit : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    fs::create_directory(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", (dir / "home" / ".gitconfig").c_str(), 1);
    unsetenv("CITATIONS_FICHIER");
    // git runs the driver and the textconv by name, as a user's set-up does.
    const std::string outils = fs::path(CITATIONS_OUTIL_BINARY).parent_path().string();
    setenv("PATH", (outils + ":" + getenv("PATH")).c_str(), 1);
  }

  static PipedRun Git(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "git"});
    return RunPiped(cwd, "", std::move(args));
  }
  static void GitOk(const fs::path& cwd, const std::vector<std::string>& args) {
    const PipedRun run = Git(cwd, args);
    ASSERT_EQ(run.status.code, 0) << args[0] << ": " << run.out << run.err;
  }
  static PipedRun Outil(const fs::path& cwd, std::vector<std::string> args,
                        std::string_view input = "") {
    args.insert(args.begin(), CITATIONS_OUTIL_BINARY);
    return RunPiped(cwd, input, std::move(args));
  }
  static void OutilOk(const fs::path& cwd, const std::vector<std::string>& args) {
    const PipedRun run = Outil(cwd, args);
    ASSERT_EQ(run.status.code, 0) << args[0] << ": " << run.err;
  }
  static void Ajout(const fs::path& cwd, const Quotation& q) {
    OutilOk(cwd, {"ajouter", "--texte", q.texte, "--opus", q.opus, "--page", std::to_string(q.page),
                  "--clefs", q.clefs});
  }
  static std::string Export(const fs::path& cwd) {
    return Outil(cwd, {"exporter", "--format", "texte"}).out;
  }

  // A clone of the shared repository, set up as the README says.
  fs::path Machine(const std::string& nom) {
    const fs::path machine = dir / nom;
    GitOk(dir.path(), {"clone", "-q", "origine.git", nom});
    GitOk(machine, {"config", "user.name", nom});
    GitOk(machine, {"config", "user.email", nom + "@exemple.fr"});
    OutilOk(machine, {"config-git", "--ecrire"});
    return machine;
  }

  // Two machines sharing one collection of four quotations, through a bare repository.
  std::pair<fs::path, fs::path> DeuxMachines() {
    GitOk(dir.path(), {"init", "-q", "--bare", "-b", "principal", "origine.git"});
    const fs::path a = Machine("a");
    for (const char* t : {"un", "deux", "trois", "quatre"}) Ajout(a, Q(t));
    GitOk(a, {"add", "citations.dat", ".gitattributes", ".gitignore"});
    GitOk(a, {"commit", "-q", "-m", "quatre citations"});
    GitOk(a, {"push", "-q", "origin", "HEAD"});
    return {a, Machine("b")};
  }
};

TEST_F(OutilGit, TwoMachinesChangeTheCollectionAndPullMergesWithoutConflict) {
  const auto [a, b] = DeuxMachines();
  // config-git --ecrire on the second machine finds its line already there.
  EXPECT_EQ(Git(b, {"status", "--porcelain"}).out, "");

  OutilOk(a, {"supprimer", "--oui", "2"});
  Ajout(a, Q("de a"));
  GitOk(a, {"commit", "-q", "-am", "a"});
  GitOk(a, {"push", "-q", "origin", "HEAD"});

  OutilOk(b, {"modifier", "4", "--texte", "quatre, revu"});
  Ajout(b, Q("de b"));
  // And one through the program itself.
  const PipedRun programme = RunPiped(b, "Nvia le programme\nopus p\n9\nk\nQ");
  ASSERT_EQ(programme.status.code, 0) << programme.err;
  GitOk(b, {"commit", "-q", "-am", "b"});

  // This machine's side is "ours": its additions come first.
  const PipedRun pull = Git(b, {"pull", "-q", "--no-rebase", "--no-edit", "origin", "principal"});
  ASSERT_EQ(pull.status.code, 0) << pull.out << pull.err;
  Quotation revu = Q("quatre");
  revu.texte = "quatre, revu";
  const std::vector<Quotation> attendu = {
      Q("un"), Q("trois"), revu, Q("de b"), {"via le programme", "opus p", 9, "k"}, Q("de a")};
  EXPECT_EQ(Export(b), Texte(attendu));
  EXPECT_EQ(Git(b, {"status", "--porcelain"}).out, "");

  GitOk(b, {"push", "-q", "origin", "HEAD"});
  GitOk(a, {"pull", "-q", "--no-rebase", "origin", "principal"});
  EXPECT_EQ(Export(a), Texte(attendu));
}

TEST_F(OutilGit, TheSameQuotationChangedOnBothMachinesKeepsBothVersions) {
  const auto [a, b] = DeuxMachines();
  OutilOk(a, {"modifier", "2", "--texte", "deux selon a"});
  GitOk(a, {"commit", "-q", "-am", "a"});
  GitOk(a, {"push", "-q", "origin", "HEAD"});
  OutilOk(b, {"modifier", "2", "--texte", "deux selon b"});
  GitOk(b, {"commit", "-q", "-am", "b"});

  const PipedRun pull = Git(b, {"pull", "--no-rebase", "--no-edit", "origin", "principal"});
  EXPECT_NE(pull.status.code, 0);
  // Each side named by its part, the count that of the quotations named,
  // the collection by its own name rather than git's temporary files.
  // Each named by its reference too, as afficher --refs gives it.
  const std::string refs = Outil(b, {"afficher", "--refs", "2", "3"}).out;
  const std::string r2 = refs.substr(4, refs.find('\n') - 4);
  const std::string r3 = refs.substr(refs.find("3/5 ") + 4, 7);
  EXPECT_NE(pull.err.find("citations-outil : conflit : citation 2 (" + r2 +
                          "), « deux selon b », notre version\n"
                          "citations-outil : conflit : citation 3 (" +
                          r3 +
                          "), « deux selon a », leur version\n"
                          "citations-outil : 2 citations en conflit :"),
            std::string::npos)
      << pull.err;
  EXPECT_NE(pull.err.find("gardées dans citations.dat, la nôtre d'abord"), std::string::npos)
      << pull.err;
  EXPECT_EQ(pull.err.find(".merge_file"), std::string::npos) << pull.err;
  Quotation deuxB = Q("deux"), deuxA = Q("deux");
  deuxB.texte = "deux selon b";
  deuxA.texte = "deux selon a";
  EXPECT_EQ(Export(b), Texte({Q("un"), deuxB, deuxA, Q("trois"), Q("quatre")}));
  EXPECT_EQ(Git(b, {"status", "--porcelain"}).out, "UU citations.dat\n");
}

TEST_F(OutilGit, DiffShowsAChangedQuotationAsText) {
  GitOk(dir.path(), {"init", "-q", "-b", "principal", "depot"});
  const fs::path depot = dir / "depot";
  OutilOk(depot, {"config-git", "--ecrire"});
  Ajout(depot, Q("un"));
  Ajout(depot, Q("deux"));
  GitOk(depot, {"add", "."});
  GitOk(depot, {"-c", "user.name=u", "-c", "user.email=u@exemple.fr", "commit", "-q", "-m", "c"});
  OutilOk(depot, {"modifier", "2", "--texte", "deux, autrement"});
  // A reading command leaves the index beside the collection: git ignores it.
  OutilOk(depot, {"chercher", "deux"});
  fs::create_directory(dir / "tmp");
  const PipedRun diff =
      RunPiped(depot, "", {"/usr/bin/env", "TMPDIR=" + (dir / "tmp").string(), "git", "diff"});
  ASSERT_EQ(diff.status.code, 0) << diff.err;
  // The textconv leaves nothing in the directories git makes for it.
  EXPECT_EQ(diff.err, "");
  EXPECT_TRUE(AllNames(dir / "tmp").empty());
  EXPECT_EQ(Git(depot, {"status", "--porcelain"}).out, " M citations.dat\n");
  EXPECT_NE(diff.out.find("\n-\"deux\"\n+\"deux, autrement\"\n"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.out.find("Binary"), std::string::npos) << diff.out;
}

TEST_F(OutilGit, ConfigGitPrintsTheSetUpAndWritesItOnce) {
  const PipedRun run = Outil(dir.path(), {"config-git"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out,
            "# .gitattributes\n"
            "citations.dat merge=citations diff=citations\n"
            "# .gitignore\n"
            ".citations.dat.index\n"
            "# git config\n"
            "git config merge.citations.driver 'citations-outil fusionner --nom %P %O %A %B'\n"
            "git config diff.citations.textconv 'citations-outil exporter --format texte "
            "--sans-index --fichier'\n");
  GitOk(dir.path(), {"init", "-q", "depot"});
  const fs::path depot = dir / "depot";
  WriteFileBytes(depot / ".gitattributes", "*.txt text");  // no line end at its end
  // --ecrire says what it wrote, then that it was there already.
  const char* faits[] = {"écrit", "déjà là"};
  for (const char* fait : faits) {
    const std::string f = fait;
    const PipedRun ecrit =
        Outil(dir.path(), {"--fichier", "depot/recueil.dat", "config-git", "--ecrire"});
    EXPECT_EQ(ecrit.status.code, 0) << ecrit.err;
    EXPECT_EQ(ecrit.out, ".gitattributes : " + f +
                             " (recueil.dat merge=citations diff=citations)\n" +
                             ".gitignore : " + f + " (.recueil.dat.index)\n" +
                             "git config merge.citations.driver : " + f +
                             " (citations-outil fusionner --nom %P %O %A %B)\n" +
                             "git config diff.citations.textconv : " + f +
                             " (citations-outil exporter --format texte --sans-index --fichier)\n");
  }
  EXPECT_EQ(ReadFileBytes(depot / ".gitattributes"),
            "*.txt text\nrecueil.dat merge=citations diff=citations\n");
  EXPECT_EQ(ReadFileBytes(depot / ".gitignore"), ".recueil.dat.index\n");
  EXPECT_EQ(Git(depot, {"config", "merge.citations.driver"}).out,
            "citations-outil fusionner --nom %P %O %A %B\n");
  EXPECT_EQ(Git(depot, {"config", "diff.citations.textconv"}).out,
            "citations-outil exporter --format texte --sans-index --fichier\n");
}

// config-git --ecrire checks everything before it writes anything, and
// writes each file whole as a new one renamed in: never through a link, and
// only names that stand for the collection alone as patterns.
TEST_F(OutilGit, ConfigGitChecksFirstAndReplacesLinksRatherThanWriteThrough) {
  const std::string ligne = "recueil.dat merge=citations diff=citations\n";
  struct TCas {
    const char* Nom;
    const char* Recueil;
    void (*Prepare)(const fs::path& ici, const fs::path& depot);
    int Statut;
    const char* Message;    // in the output (status 0) or the error (1)
    const char* Attributs;  // .gitattributes afterwards; nullptr: absent
    bool SiPasRoot = false;
    fs::perms Droits = fs::perms::unknown;  // .gitattributes' afterwards, when told
  };
  const TCas cas[] = {
      {"outside a repository", "recueil.dat",
       [](const fs::path&, const fs::path& d) { fs::remove_all(d / ".git"); }, 1,
       "le dossier depot n'est dans l'arbre de travail d'aucun dépôt git ; rien n'a été écrit ; "
       "pour en commencer un : git init depot\n",
       nullptr},
      {"git's configuration read-only", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         fs::permissions(d / ".git", fs::perms::owner_write, fs::perm_options::remove);
       },
       1, "ne peut pas être écrite", nullptr, true},
      {"git's configuration locked by another git", "recueil.dat",
       [](const fs::path&, const fs::path& d) { WriteFileBytes(d / ".git/config.lock", ""); }, 1,
       "could not lock config file", nullptr},
      {".gitignore a directory", "recueil.dat",
       [](const fs::path&, const fs::path& d) { fs::create_directory(d / ".gitignore"); }, 1,
       "n'est pas un fichier ordinaire", nullptr},
      {"a new file an earlier run left", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         WriteFileBytes(d / ".gitignore.citations-nouveau", "");
       },
       1, ".gitignore.citations-nouveau est déjà là", nullptr},
      {".gitattributes a hard link to the collection", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         fs::create_hard_link(d / "recueil.dat", d / ".gitattributes");
       },
       1, "est le recueil lui-même", ""},
      {"a space in the name", "mes citations.dat", nullptr, 1, "contient un caractère", nullptr},
      {"a line end in the name", "x\n* -diff", nullptr, 1, "contient un caractère", nullptr},
      {"a glob in the name", "recueil[1].dat", nullptr, 1, "contient un caractère", nullptr},
      {".gitattributes a hard link out of the repository", "recueil.dat",
       [](const fs::path& i, const fs::path& d) {
         fs::create_hard_link(i / "dehors", d / ".gitattributes");
       },
       0, "à la place du lien physique, dont l'autre nom garde l'ancien contenu", "a moi\n"},
      {".gitattributes a symbolic link out of the repository", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         fs::create_symlink("../dehors", d / ".gitattributes");
       },
       0, "à la place du lien symbolique, dont la cible reste telle quelle", ""},
      {".gitignore a symbolic link to the collection", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         fs::create_symlink("recueil.dat", d / ".gitignore");
       },
       0, ".gitignore : écrit (.recueil.dat.index), dans un nouveau fichier à la place du lien",
       ""},
      {"a read-only .gitattributes keeps its mode", "recueil.dat",
       [](const fs::path&, const fs::path& d) {
         WriteFileBytes(d / ".gitattributes", "*.txt text\n");
         fs::permissions(d / ".gitattributes", fs::perms::owner_read | fs::perms::group_read);
       },
       0, ".gitattributes : écrit (recueil.dat merge=citations diff=citations)\n", "*.txt text\n",
       false, fs::perms::owner_read | fs::perms::group_read},
  };
  const std::string recueil = FileOf({Q("un")});
  for (const TCas& c : cas) {
    SCOPED_TRACE(c.Nom);
    if (c.SiPasRoot && geteuid() == 0) continue;  // root writes where the mode says no
    TempDir ici;
    GitOk(ici.path(), {"init", "-q", "depot"});
    const fs::path depot = ici / "depot";
    setenv("GIT_CEILING_DIRECTORIES", ici.path().c_str(), 1);  // no repository above the test's
    WriteFileBytes(ici / "dehors", "a moi\n");
    WriteFileBytes(depot / c.Recueil, recueil);
    if (c.Prepare != nullptr) c.Prepare(ici.path(), depot);
    const std::vector<std::string> commande = {"--fichier", "depot/" + std::string(c.Recueil),
                                               "config-git", "--ecrire"};
    const PipedRun run = Outil(ici.path(), commande);
    EXPECT_EQ(run.status.code, c.Statut) << run.err;
    EXPECT_NE((c.Statut == 0 ? run.out : run.err).find(c.Message), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(ReadFileBytes(depot / c.Recueil), recueil);
    EXPECT_EQ(ReadFileBytes(ici / "dehors"), "a moi\n");
    EXPECT_FALSE(fs::exists(depot / ".gitattributes.citations-nouveau"));
    if (c.Attributs == nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(depot / ".gitattributes")));
    } else if (c.Statut == 0) {
      EXPECT_FALSE(fs::is_symlink(depot / ".gitattributes"));
      EXPECT_EQ(ReadFileBytes(depot / ".gitattributes"), c.Attributs + ligne);
    }
    if (c.Statut != 0) {
      // Nothing half-done: neither the other file nor git's configuration.
      if (!fs::is_directory(depot / ".gitignore")) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(depot / ".gitignore")));
      }
      if (fs::exists(depot / ".git")) {
        fs::permissions(depot / ".git", fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(Git(depot, {"config", "merge.citations.driver"}).out, "");
      }
      continue;
    }
    if (c.Droits != fs::perms::unknown) {
      EXPECT_EQ(fs::status(depot / ".gitattributes").permissions(), c.Droits);
    }
    EXPECT_EQ(ReadFileBytes(depot / ".gitignore"), ".recueil.dat.index\n");
    // A second run finds every piece there.
    const PipedRun encore = Outil(ici.path(), commande);
    EXPECT_EQ(encore.status.code, 0) << encore.err;
    std::size_t deja = 0;
    for (std::size_t i = 0; (i = encore.out.find(" : déjà là (", i)) != std::string::npos; ++i)
      ++deja;
    EXPECT_EQ(deja, 4U) << encore.out;
  }
  unsetenv("GIT_CEILING_DIRECTORIES");
}

// Each quotation a letter; "-" for a file that is not there, "!" for a damaged
// one, "#" for one whose count announces far more than it could hold, "~"
// for a negative count, alone or ("~a") before a record.
std::string Fichier(const std::string& lettres) {
  if (lettres == "!") return FileOf({Q("a")}) + "xyz";
  if (lettres == "#") return std::string("\xFF\xFF\xFF\x7F", 4);
  if (lettres.starts_with('~'))
    return std::string("\xFF\xFF\xFF\xFF", 4) +
           FileOf({Q("a")}).substr(4, lettres.size() > 1 ? std::string::npos : 0);
  std::vector<Quotation> q;
  // "0": a quotation whose texts hold a zero byte; kept, as every save keeps
  // it, up to that byte: then it is "z".
  for (char c : lettres) q.push_back(Q(c == '0' ? std::string("z\0y", 3) : std::string(1, c)));
  return FileOf(q);
}

TEST_F(OutilGit, MergeCasesAsTheDriverRunsThem) {
  struct TCas {
    const char *Base, *Notre, *Leur, *Attendu;  // Attendu "=": NOTRE untouched
    int Statut;
    int Conflits;
    const char* Message;
  };
  const TCas cas[] = {
      {"ab", "abc", "abd", "abcd", 0, 0, ""},                         // added on both sides
      {"abc", "ac", "abcd", "acd", 0, 0, ""},                         // deleted on one side
      {"abc", "axc", "abcd", "axcd", 0, 0, ""},                       // changed on one side
      {"abc", "axc", "ayc", "axyc", 1, 2, "2 citations en conflit"},  // changed on both: both kept
      {"abc", "ac", "axc", "axc", 1, 1, "), « x », leur version (absente de la nôtre)"},
      {"abc", "axyc", "ac", "axyc", 1, 2, "), « y », notre version (absente de la leur)"},
      {"ab", "abx", "abx", "abx", 0, 0, ""},  // identical additions, once
      {"", "xy", "xz", "xyz", 0, 0, ""},      // empty base
      {"-", "xy", "xy", "xy", 0, 0, ""},      // no base at all
      {"ab", "ab", "ab0", "abz", 0, 0, ""},   // a zero byte in their texts
      {"ab", "a0", "ab", "az", 0, 0, ""},     // and in ours
      {"ab", "ab", "!", "=", 1, 0, "le fichier leur est abîmé"},
      {"ab", "ab", "#", "=", 1, 0, "le fichier leur est abîmé"},
      {"!", "ab", "ab", "=", 1, 0, "le fichier base est abîmé"},
      {"ab", "!", "ab", "=", 1, 0, "le fichier notre est abîmé"},
      // A negative count is no empty collection, whichever side holds it.
      {"~", "ab", "abc", "=", 1, 0,
       "le fichier base est abîmé à l'octet 0, dans le nombre de citations (-1, négatif) ; rien "
       "n'a été fusionné"},
      {"~a", "ab", "abc", "=", 1, 0,
       "le fichier base est abîmé à l'octet 0, dans le nombre de citations (-1, négatif)"},
      {"ab", "~", "abc", "=", 1, 0,
       "le fichier notre est abîmé à l'octet 0, dans le nombre de citations (-1, négatif)"},
      {"ab", "abc", "~a", "=", 1, 0,
       "le fichier leur est abîmé à l'octet 0, dans le nombre de citations (-1, négatif)"},
      {"ab", "ab", "-", "=", 1, 0, "le fichier leur n'existe pas"},
  };
  for (const TCas& c : cas) {
    SCOPED_TRACE(std::string(c.Base) + " / " + c.Notre + " / " + c.Leur);
    for (const char* nom : {"base", "notre", "leur"}) fs::remove(dir / nom);
    if (std::string(c.Base) == "") WriteFileBytes(dir / "base", "");
    if (std::string(c.Base) != "-" && std::string(c.Base) != "")
      WriteFileBytes(dir / "base", Fichier(c.Base));
    WriteFileBytes(dir / "notre", Fichier(c.Notre));
    if (std::string(c.Leur) != "-") WriteFileBytes(dir / "leur", Fichier(c.Leur));
    const std::string avant = ReadFileBytes(dir / "notre");

    const PipedRun run = Outil(dir.path(), {"fusionner", "base", "notre", "leur"});
    EXPECT_EQ(run.status.code, c.Statut) << run.err;
    std::string attendu = std::string(c.Attendu) == "=" ? avant : Fichier(c.Attendu);
    EXPECT_EQ(ReadFileBytes(dir / "notre"), attendu);
    int conflits = 0;
    for (std::size_t i = run.err.find("conflit : citation "); i != std::string::npos;
         i = run.err.find("conflit : citation ", i + 1))
      ++conflits;
    EXPECT_EQ(conflits, c.Conflits) << run.err;
    EXPECT_NE(run.err.find(c.Message), std::string::npos) << run.err;
    // home, notre, and base and leur where they were made: nothing left beside them.
    const std::size_t noms =
        2 + (std::string(c.Base) != "-" ? 1 : 0) + (std::string(c.Leur) != "-" ? 1 : 0);
    EXPECT_EQ(AllNames(dir.path()).size(), noms);
  }
}

// git's files are temporary: with --nom, the messages name the collection
// and each file's part in the merge.
TEST_F(OutilGit, TheDriverNamesEachFileByItsPart) {
  struct TCas {
    const char *Base, *Notre, *Leur, *Message;
  };
  const TCas cas[] = {
      {"!", "ab", "ab", "le fichier r.dat (la version commune) est abîmé"},
      {"ab", "!", "ab", "le fichier r.dat (notre version) est abîmé"},
      {"ab", "ab", "!", "le fichier r.dat (leur version) est abîmé"},
      {"a", "x", "y", "gardées dans r.dat, la nôtre d'abord"},
  };
  for (const TCas& c : cas) {
    SCOPED_TRACE(c.Message);
    WriteFileBytes(dir / ".merge_file_b", Fichier(c.Base));
    WriteFileBytes(dir / ".merge_file_n", Fichier(c.Notre));
    WriteFileBytes(dir / ".merge_file_l", Fichier(c.Leur));
    const PipedRun run = Outil(dir.path(), {"fusionner", "--nom", "r.dat", ".merge_file_b",
                                            ".merge_file_n", ".merge_file_l"});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_NE(run.err.find(c.Message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(".merge_file"), std::string::npos) << run.err;
  }
}

// NOTRE as git never gives it but a user may: the result reaches it by the
// route every save takes (through the file for a hard link, to the target
// for a symbolic link), or it is left as it was.
TEST_F(OutilGit, MergeIntoLinkedOrProtectedFiles) {
  struct TCas {
    const char* Nom;
    void (*Prepare)(const fs::path& notre);
    bool Fusionne;
  };
  const TCas cas[] = {
      {"hard link", [](const fs::path& n) { fs::create_hard_link(n, n.parent_path() / "autre"); },
       true},
      {"symbolic link",
       [](const fs::path& n) {
         fs::rename(n, n.parent_path() / "autre");
         fs::create_symlink("autre", n);
       },
       true},
      {"read-only",
       [](const fs::path& n) {
         fs::permissions(n, fs::perms::owner_read);
         fs::copy_file(n, n.parent_path() / "autre");
       },
       false},
  };
  for (const TCas& c : cas) {
    SCOPED_TRACE(c.Nom);
    TempDir ici;
    WriteFileBytes(ici / "base", Fichier("ab"));
    WriteFileBytes(ici / "notre", Fichier("abc"));
    WriteFileBytes(ici / "leur", Fichier("abd"));
    c.Prepare(ici / "notre");
    const PipedRun run = Outil(ici.path(), {"fusionner", "base", "notre", "leur"});
    if (getuid() == 0 && !c.Fusionne) continue;  // root writes a read-only file all the same
    EXPECT_EQ(run.status.code, c.Fusionne ? 0 : 1) << run.err;
    EXPECT_EQ(ReadFileBytes(ici / "autre"), Fichier(c.Fusionne ? "abcd" : "abc"));
    EXPECT_EQ(ReadFileBytes(ici / "notre"), Fichier(c.Fusionne ? "abcd" : "abc"));
    EXPECT_EQ(fs::is_symlink(ici / "notre"), std::string(c.Nom) == "symbolic link");
    EXPECT_EQ(AllNames(ici.path()).size(), 4u) << "a file left beside the collection";
  }
}

}  // namespace
