// synchroniser with the real git: two clones of a bare repository in a
// temporary directory, HOME and git's global configuration temporary files,
// so that nothing of the user's own counts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

class OutilSynchro : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    fs::create_directory(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("GIT_CONFIG_GLOBAL", (dir / "home" / "gitconfig").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("CITATIONS_FICHIER");
    const std::string outils = fs::path(CITATIONS_OUTIL_BINARY).parent_path().string();
    setenv("PATH", (outils + ":" + getenv("PATH")).c_str(), 1);
    GitOk(dir.path(), {"config", "--global", "user.name", "Quelqu'un"});
    GitOk(dir.path(), {"config", "--global", "user.email", "q@exemple.fr"});
    GitOk(dir.path(), {"config", "--global", "init.defaultBranch", "principal"});
  }

  static PipedRun Git(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "git"});
    return RunPiped(cwd, "", std::move(args));
  }
  static void GitOk(const fs::path& cwd, const std::vector<std::string>& args) {
    const PipedRun run = Git(cwd, args);
    ASSERT_EQ(run.status.code, 0) << args[0] << ": " << run.out << run.err;
  }
  static PipedRun Outil(const fs::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), CITATIONS_OUTIL_BINARY);
    return RunPiped(cwd, "", std::move(args));
  }
  static PipedRun OutilOk(const fs::path& cwd, const std::vector<std::string>& args) {
    PipedRun run = Outil(cwd, args);
    EXPECT_EQ(run.status.code, 0) << args[0] << ": " << run.out << run.err;
    return run;
  }
  static void Ajout(const fs::path& cwd, const std::string& texte) {
    OutilOk(cwd, {"ajouter", "--texte", texte, "--opus", "o", "--clefs", "k"});
  }
  static std::string Export(const fs::path& cwd) {
    return Outil(cwd, {"exporter", "--format", "texte"}).out;
  }
  static std::string DernierMessage(const fs::path& cwd) {
    return Git(cwd, {"log", "-1", "--format=%s"}).out;
  }

  // Machine a with a collection of three quotations synchronised to the
  // remote, and machine b a clone of it (its git configuration bare).
  std::pair<fs::path, fs::path> DeuxMachines() {
    GitOk(dir.path(), {"init", "-q", "--bare", "origine.git"});
    GitOk(dir.path(), {"init", "-q", "a"});
    const fs::path a = dir / "a";
    for (const char* t : {"un", "deux", "trois"}) Ajout(a, t);
    GitOk(a, {"remote", "add", "origin", "../origine.git"});
    OutilOk(a, {"synchroniser"});
    GitOk(dir.path(), {"clone", "-q", "origine.git", "b"});
    return {a, dir / "b"};
  }
};

// "n/N @ref" of each quotation, as afficher --refs shows them: the references alone.
std::vector<std::string> References(const fs::path& cwd) {
  const std::string sortie =
      RunPiped(cwd, "", {CITATIONS_OUTIL_BINARY, "afficher", "--refs", "1-dernière"}).out;
  std::vector<std::string> refs;
  for (std::size_t i = sortie.find(" @"); i != std::string::npos; i = sortie.find(" @", i + 1))
    refs.push_back(sortie.substr(i + 1, sortie.find('\n', i) - i - 1));
  return refs;
}

TEST_F(OutilSynchro, OutsideAWorkTreeItSaysHowToStartOne) {
  Ajout(dir.path(), "un");
  const PipedRun run = Outil(dir.path(), {"synchroniser"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err,
            "citations-outil : le recueil citations.dat n'est dans aucun dépôt git ; pour en "
            "commencer un : git init, puis citations-outil synchroniser\n");
}

// Offline first (no remote, then one out of reach): each change committed,
// the push waiting; then online, both ways, with both programs.
TEST_F(OutilSynchro, TwoMachinesSynchroniseOfflineThenOnline) {
  GitOk(dir.path(), {"init", "-q", "--bare", "origine.git"});
  GitOk(dir.path(), {"init", "-q", "a"});
  const fs::path a = dir / "a";
  Ajout(a, "un");
  Ajout(a, "deux");
  PipedRun run = OutilOk(a, {"sync"});
  EXPECT_EQ(run.out,
            "réglages de git mis en place (comme config-git --ecrire) : .gitattributes, "
            ".gitignore, git config merge.citations.driver, git config diff.citations.textconv\n"
            "enregistré : 2 citations ajoutées\n");
  EXPECT_NE(run.err.find("aucun dépôt distant"), std::string::npos) << run.err;
  EXPECT_EQ(Git(a, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(DernierMessage(a), "2 citations ajoutées\n");

  GitOk(a, {"remote", "add", "origin", "../ailleurs.git"});
  OutilOk(a, {"modifier", "1", "--texte", "un, revu"});
  run = OutilOk(a, {"synchroniser"});
  EXPECT_EQ(run.out, "enregistré : 1 citation modifiée\n");
  EXPECT_NE(run.err.find("origin est injoignable (git fetch -q origin a échoué : "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("l'envoi attendra le prochain synchroniser"), std::string::npos);

  GitOk(a, {"remote", "set-url", "origin", "../origine.git"});
  run = OutilOk(a, {"synchroniser"});
  EXPECT_EQ(run.out, "envoyé à origin/principal\n");
  EXPECT_EQ(OutilOk(a, {"synchroniser"}).out, "à jour avec origin/principal\n");

  GitOk(dir.path(), {"clone", "-q", "origine.git", "b"});
  const fs::path b = dir / "b";
  // Through the program itself, on this machine.
  const PipedRun programme = RunPiped(b, "Nvia le programme\nopus p\n9\nk\nQ");
  ASSERT_EQ(programme.status.code, 0) << programme.err;
  OutilOk(b, {"supprimer", "--oui", "1"});
  run = OutilOk(b, {"synchroniser"});
  EXPECT_NE(run.out.find("enregistré : 1 citation ajoutée, 1 supprimée\nenvoyé à "
                         "origin/principal\n"),
            std::string::npos)
      << run.out;

  Ajout(a, "de a");
  run = OutilOk(a, {"synchroniser"});
  EXPECT_EQ(run.out,
            "enregistré : 1 citation ajoutée\nreçu de origin/principal\nenvoyé à "
            "origin/principal\n");
  EXPECT_EQ(OutilOk(b, {"synchroniser"}).out,
            "reçu de origin/principal\nà jour avec origin/principal\n");
  EXPECT_EQ(Export(a), Export(b));
  EXPECT_EQ(Export(b),
            // a merged b's: its own addition first.
            Shown({"deux", "o", 0, "k"}) + "\n" + Shown({"de a", "o", 0, "k"}) + "\n" +
                Shown({"via le programme", "opus p", 9, "k"}));
}

// A .gitattributes that is a symbolic link out of the work tree: replaced by
// a file of the work tree's own, committed, the link's target untouched.
TEST_F(OutilSynchro, ALinkedGitattributesIsReplacedNotWrittenThrough) {
  GitOk(dir.path(), {"init", "-q", "a"});
  const fs::path a = dir / "a";
  WriteFileBytes(dir / "dehors", "*.txt text\n");
  fs::create_symlink("../dehors", a / ".gitattributes");
  Ajout(a, "un");
  const PipedRun run = OutilOk(a, {"sync"});
  EXPECT_EQ(run.out,
            "réglages de git mis en place (comme config-git --ecrire) : .gitattributes (un "
            "nouveau fichier à la place d'un lien), .gitignore, git config "
            "merge.citations.driver, git config diff.citations.textconv\n"
            "enregistré : 1 citation ajoutée\n");
  EXPECT_EQ(ReadFileBytes(dir / "dehors"), "*.txt text\n");
  EXPECT_FALSE(fs::is_symlink(a / ".gitattributes"));
  EXPECT_EQ(ReadFileBytes(a / ".gitattributes"), "citations.dat merge=citations diff=citations\n");
  EXPECT_EQ(Git(a, {"status", "--porcelain"}).out, "");
}

// A clone whose set-up was forgotten: the commands that write the
// collection, and verifier, say so; synchroniser mends it.
TEST_F(OutilSynchro, AForgottenSetUpIsWarnedOfThenMended) {
  const auto [a, b] = DeuxMachines();
  const std::string ligne =
      "citations-outil : ce dépôt git confie citations.dat au pilote de fusion de citations, "
      "mais sa configuration ne le définit pas : git pull n'en garderait qu'un côté ; lancez "
      "citations-outil synchroniser (ou config-git --ecrire)\n";
  for (const std::vector<std::string>& commande :
       {std::vector<std::string>{"ajouter", "--texte", "de b"},
        {"modifier", "1", "--page", "3"},
        {"verifier"}}) {
    SCOPED_TRACE(commande[0]);
    EXPECT_EQ(OutilOk(b, commande).err, ligne);
  }
  // Reading commands say nothing of it; nor does the machine that has it.
  EXPECT_EQ(OutilOk(b, {"chercher", "un"}).err, "");
  EXPECT_EQ(OutilOk(a, {"verifier"}).err, "");

  const PipedRun run = OutilOk(b, {"synchroniser"});
  EXPECT_EQ(run.out,
            "réglages de git mis en place (comme config-git --ecrire) : git config "
            "merge.citations.driver, git config diff.citations.textconv\n"
            "enregistré : 1 citation ajoutée, 1 modifiée\nenvoyé à origin/principal\n");
  EXPECT_EQ(OutilOk(b, {"verifier"}).err, "");
  EXPECT_EQ(Git(b, {"config", "merge.citations.driver"}).out,
            "citations-outil fusionner --nom %P %O %A %B\n");
}

// Both machines change the same quotation: the conflict named, git left in
// its conflict state; the next synchroniser records the version kept.
TEST_F(OutilSynchro, AConflictIsResolvedThroughSynchroniser) {
  const auto [a, b] = DeuxMachines();
  OutilOk(b, {"synchroniser"});
  OutilOk(a, {"modifier", "2", "--texte", "deux selon a"});
  OutilOk(a, {"synchroniser"});
  OutilOk(b, {"modifier", "2", "--texte", "deux selon b"});

  PipedRun run = Outil(b, {"synchroniser"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "enregistré : 1 citation modifiée\n");
  const std::vector<std::string> refs = References(b);
  EXPECT_EQ(run.err.find("citations-outil : conflit : citation 2 (" + refs[1] +
                         "), « deux selon b », notre version\n"
                         "citations-outil : conflit : citation 3 (" +
                         refs[2] +
                         "), « deux selon a », leur version\n"
                         "citations-outil : 2 citations en conflit"),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("relancez citations-outil synchroniser"), std::string::npos);
  EXPECT_EQ(Git(b, {"status", "--porcelain"}).out, "UU citations.dat\n");
  EXPECT_EQ(Export(b), Shown({"un", "o", 0, "k"}) + "\n" + Shown({"deux selon b", "o", 0, "k"}) +
                           "\n" + Shown({"deux selon a", "o", 0, "k"}) + "\n" +
                           Shown({"trois", "o", 0, "k"}));

  OutilOk(b, {"supprimer", "--oui", "2"});  // theirs kept
  run = OutilOk(b, {"synchroniser"});
  EXPECT_EQ(run.out,
            "conflit résolu, enregistré : 1 citation modifiée\nenvoyé à origin/principal\n");
  EXPECT_EQ(Git(b, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(Git(b, {"log", "-1", "--format=%p"}).out.find(' ') != std::string::npos, true)
      << "the resolution is a merge commit";
  OutilOk(a, {"synchroniser"});
  EXPECT_EQ(Export(a), Export(b));
  EXPECT_EQ(Export(a), Shown({"un", "o", 0, "k"}) + "\n" + Shown({"deux selon a", "o", 0, "k"}) +
                           "\n" + Shown({"trois", "o", 0, "k"}));
}

// git runs as the user's does: their hooks too; a git command that fails is
// named with git's own message, and nothing is pushed.
TEST_F(OutilSynchro, AFailingGitCommandIsNamedWithItsMessage) {
  const auto [a, b] = DeuxMachines();
  WriteFileBytes(a / ".git" / "hooks" / "pre-commit",
                 "#!/bin/sh\necho 'pas aujourd hui' >&2\nexit 1\n");
  fs::permissions(a / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
  Ajout(a, "quatre");
  const PipedRun run = Outil(a, {"synchroniser"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err,
            "citations-outil : git commit -q -m '1 citation ajoutée' -- citations.dat a échoué : "
            "pas aujourd hui\n");
  EXPECT_EQ(Git(a, {"status", "--porcelain"}).out, "M  citations.dat\n");
  EXPECT_EQ(Git(a, {"rev-parse", "HEAD"}).out, Git(a, {"rev-parse", "origin/principal"}).out);
}

TEST_F(OutilSynchro, ReferencesStayThroughADeletionAndAMerge) {
  const auto [a, b] = DeuxMachines();
  const std::vector<std::string> avant = References(a);  // un, deux, trois
  ASSERT_EQ(avant.size(), 3u);
  for (const std::string& ref : avant) EXPECT_EQ(ref.size(), 7u) << ref;  // @ and six

  OutilOk(b, {"synchroniser"});
  OutilOk(b, {"supprimer", "--oui", avant[0]});
  OutilOk(b, {"synchroniser"});
  Ajout(a, "quatre");
  OutilOk(a, {"synchroniser"});  // b's deletion merged with a's addition
  const std::vector<std::string> apres = References(a);
  ASSERT_EQ(apres.size(), 3u);
  EXPECT_EQ(apres[0], avant[1]);
  EXPECT_EQ(apres[1], avant[2]);
  OutilOk(b, {"synchroniser"});
  EXPECT_EQ(References(b), apres);
  EXPECT_EQ(OutilOk(b, {"afficher", apres[1]}).out, "2/3\n" + Shown({"trois", "o", 0, "k"}));

  // A changed quotation has a new reference; the old one names nothing.
  OutilOk(b, {"modifier", apres[1], "--texte", "trois, revu"});
  EXPECT_NE(References(b)[1], apres[1]);
  PipedRun run = Outil(b, {"afficher", apres[1]});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.err, "citations-outil : aucune citation n'a la référence " + apres[1] +
                         " ; plus d'aide : citations-outil afficher --aide\n");
  // Two identical quotations share theirs: it names both, and says which.
  Ajout(b, "deux");
  run = Outil(b, {"supprimer", "--oui", apres[0]});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_NE(run.err.find("la référence " + apres[0] + " désigne 2 citations : 1 (" + apres[0] +
                         "), 4 (" + apres[0] + ")"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(References(b).size(), 4u) << "nothing deleted";
}

// The life of a quotation added, changed, then removed, by the reference
// it had last: each commit with its author, and the change in texte form.
TEST_F(OutilSynchro, HistoriqueFollowsAQuotationFromItsAdditionToItsRemoval) {
  GitOk(dir.path(), {"init", "-q", "a"});
  const fs::path a = dir / "a";
  Ajout(a, "un");
  Ajout(a, "deux");
  OutilOk(a, {"synchroniser"});
  OutilOk(a, {"modifier", "2", "--opus", "autre"});
  OutilOk(a, {"supprimer", "--oui", "1"});  // another quotation: "deux" becomes 1
  OutilOk(a, {"synchroniser"});
  const std::string ref = References(a)[0];
  // Not committed yet, a change is said as such.
  OutilOk(a, {"modifier", "1", "--texte", "deux, revu"});
  const std::string ici = OutilOk(a, {"historique", "1"}).out;
  EXPECT_EQ(ici.substr(ici.rfind("\n\n") + 2),
            "pas encore enregistrée : modifiée\n-\"deux\"\n+\"deux, revu\"\n    Opus  : autre\n"
            "    Page  : 0\n    Clefs : k\n");
  OutilOk(a, {"synchroniser"});
  OutilOk(a, {"supprimer", "--oui", "1"});
  OutilOk(a, {"synchroniser"});

  ASSERT_TRUE(References(a).empty());
  // The reference it had before its last change names it still, in the history.
  const PipedRun run = OutilOk(a, {"historique", ref});
  std::vector<std::string> titres;
  std::string corps;
  for (std::size_t d = 0; d < run.out.size();) {
    const std::size_t f = run.out.find('\n', d);
    const std::string ligne = run.out.substr(d, f - d);
    d = f + 1;
    if (!ligne.empty() && std::string(" -+").find(ligne[0]) == std::string::npos) {
      titres.push_back(ligne.substr(ligne.find(" Quelqu'un : ")));
      corps += "#\n";
    } else {
      corps += ligne + "\n";
    }
  }
  EXPECT_EQ(titres, (std::vector<std::string>{" Quelqu'un : ajoutée", " Quelqu'un : modifiée",
                                              " Quelqu'un : modifiée", " Quelqu'un : supprimée"}))
      << run.out;
  EXPECT_EQ(corps,
            "#\n+\"deux\"\n+   Opus  : o\n+   Page  : 0\n+   Clefs : k\n\n"
            "#\n \"deux\"\n-   Opus  : o\n+   Opus  : autre\n    Page  : 0\n    Clefs : k\n\n"
            "#\n-\"deux\"\n+\"deux, revu\"\n    Opus  : autre\n    Page  : 0\n    Clefs : k\n\n"
            "#\n-\"deux, revu\"\n-   Opus  : autre\n-   Page  : 0\n-   Clefs : k\n");
  const PipedRun inconnue = Outil(a, {"historique", "@zzzzzz"});
  EXPECT_EQ(inconnue.status.code, 2);
  EXPECT_NE(inconnue.err.find("aucune citation n'a la référence @zzzzzz, ni ne l'a eue"),
            std::string::npos);
}

}  // namespace
