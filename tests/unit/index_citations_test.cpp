// The index beside a collection: what a save leaves there describes the file
// written, by every route; a torn or altered index is never taken; the index
// can neither fail a save nor be taken for a leftover.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outil/commun/reserve.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/format_citations.hpp"
#include "storage/index_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/ecriture.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

// The key is made with the C library's own calls: this program's fsync and
// linkat stand in for them, and tell, while g_vus is set, which inode each
// synced or linked (under which name).
namespace {
std::vector<std::pair<std::string, ino_t>>* g_vus = nullptr;
}  // namespace

extern "C" int fsync(int fd) {
  struct stat st {};
  if (g_vus != nullptr && ::fstat(fd, &st) == 0) g_vus->emplace_back("sync", st.st_ino);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int linkat(int od, const char* a, int nd, const char* b, int flags) noexcept {
  struct stat st {};
  if (g_vus != nullptr && ::fstatat(od, a, &st, AT_SYMLINK_NOFOLLOW) == 0)
    g_vus->emplace_back(std::string("link ") + b, st.st_ino);
  return static_cast<int>(syscall(SYS_linkat, od, a, nd, b, flags));
}

namespace {

// Quotations of varied lengths, so that every offset counts.
std::vector<Quotation> Varied(int n) {
  std::vector<Quotation> q;
  for (int i = 0; i < n; ++i)
    q.push_back(
        {"citation " + std::to_string(i + 1) + std::string(static_cast<std::size_t>(i % 37), 'x'),
         i % 3 == 0 ? "" : "opus", static_cast<std::uint16_t>(i), i % 5 == 0 ? "clef" : ""});
  return q;
}

// The offsets of every PasIndex-th record, from the file's own lengths.
std::vector<std::uint64_t> OffsetsOf(const std::string& bytes) {
  const auto length = [&](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::vector<std::uint64_t> offsets;
  std::size_t at = 4;
  for (int k = 0; at < bytes.size(); ++k) {
    if (k % PasIndex == 0) offsets.push_back(at);
    const std::uint64_t t = length(at);
    const std::uint64_t o = length(at + 4 + t);
    at += 14 + t + o + length(at + 10 + t + o);
  }
  return offsets;
}

bool FreshIndex(const fs::path& file, TIndexCitations& index) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  return LectureIndex(file.string(), IdentiteFichier(st), st.st_uid, index);
}

TEST(IndexCitations, ASaveLeavesTheIndexOfWhatItWroteByEveryRoute) {
  for (bool linked : {false, true}) {  // replaced by a new file, or written through
    TempDir dir;
    const fs::path file = dir / "citations.dat";
    WriteFileBytes(file, FileOf(Varied(3)));
    if (linked) fs::create_hard_link(file, dir / "lien.dat");
    const std::vector<Quotation> quotations = Varied(2 * PasIndex + 5);
    Liste liste(quotations);
    const TResultatSauvegarde saved = SauvegardeListe(file.c_str(), liste.tete, liste.queue);
    ASSERT_TRUE(saved.Reussi) << RaisonEchec(saved.Erreur);
    EXPECT_EQ(saved.Route, linked ? TRouteEcriture::SurPlaceLiens : TRouteEcriture::Remplacement);
    TIndexCitations index;
    ASSERT_TRUE(FreshIndex(file, index)) << "linked " << linked;
    EXPECT_EQ(index.NbEnregistrements, 2 * PasIndex + 5);
    EXPECT_EQ(index.Positions, OffsetsOf(ReadFileBytes(file)));
    EXPECT_EQ(index.Positions.size(), 3u);
  }
}

// An append keeps a fresh index fresh: the offsets of the new records added,
// whichever command appended.
TEST(IndexCitations, AnAppendExtendsAFreshIndex) {
  for (bool program : {true, false}) {  // the program's save, or an add-only command
    TempDir dir;
    const fs::path file = dir / "citations.dat";
    const std::vector<Quotation> before = Varied(PasIndex + 3);
    Liste liste(before);
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
    TIndexCitations index;
    ASSERT_TRUE(FreshIndex(file, index));
    Liste loaded;
    const TRapportChargement rapport =
        ChargementCollection(file.c_str(), loaded.tete, loaded.queue);
    const std::vector<Quotation> added = Varied(2 * PasIndex);
    TResultatSauvegarde r;
    if (program) {
      for (const Quotation& q : added) loaded.Add(q);
      r = SauvegardeAjouts(file.c_str(), loaded.tete, loaded.queue, EtatChargement(rapport));
    } else {
      TEcritureCollection ecriture;
      (void)OuvertureAjoutCollection(file.c_str(), ecriture);
      Liste nouvelles(added);
      r = ValidationAjoutCollection(ecriture, nouvelles.tete, nouvelles.queue);
    }
    ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
    EXPECT_EQ(r.Route, TRouteEcriture::AjoutFin);
    ASSERT_TRUE(FreshIndex(file, index)) << "program " << program;
    EXPECT_EQ(index.NbEnregistrements, 3 * PasIndex + 3);
    EXPECT_EQ(index.Positions, OffsetsOf(ReadFileBytes(file)));
  }
}

// The program's append to a file that had no index (written by another
// tool): the run loaded it whole, so its list gives the index, and the next
// append needs no walk. Nothing typed writes nothing, not even an index.
TEST(IndexCitations, TheProgramsAppendGivesAFileWithNoIndexOne) {
  for (const int typed : {0, 2 * PasIndex}) {
    TempDir dir;
    const fs::path file = dir / "citations.dat";
    WriteFileBytes(file, FileOf(Varied(PasIndex + 3)));
    Liste loaded;
    const TRapportChargement rapport =
        ChargementCollection(file.c_str(), loaded.tete, loaded.queue);
    ASSERT_EQ(rapport.Statut, TStatutChargement::Complet);
    for (const Quotation& q : Varied(typed)) loaded.Add(q);
    const TResultatSauvegarde r =
        SauvegardeAjouts(file.c_str(), loaded.tete, loaded.queue, EtatChargement(rapport));
    ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
    TIndexCitations index;
    if (typed == 0) {
      EXPECT_FALSE(fs::exists(dir / ".citations.dat.index"));
      continue;
    }
    EXPECT_EQ(r.Route, TRouteEcriture::AjoutFin);
    ASSERT_TRUE(FreshIndex(file, index));
    EXPECT_EQ(index.NbEnregistrements, 3 * PasIndex + 3);
    EXPECT_EQ(index.Positions, OffsetsOf(ReadFileBytes(file)));
  }
}

// Records streamed from the file importer sets them aside in, some left out
// as repeats: the index extended with the kept ones' offsets, and a file that
// did not exist gets one of its own.
TEST(IndexCitations, RecordsStreamedFromASetAsideFileKeepTheIndexFresh) {
  for (bool existe : {true, false}) {
    TempDir dir;
    const fs::path file = dir / "citations.dat";
    const std::vector<Quotation> before = Varied(PasIndex + 3);
    TIndexCitations index;
    if (existe) {
      Liste liste(before);
      ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
      ASSERT_TRUE(FreshIndex(file, index));
    }
    const std::vector<Quotation> added = Varied(3 * PasIndex);
    TReserve reserve;
    ASSERT_EQ(OuvertureReserve(reserve), 0);
    for (const Quotation& q : added)
      ASSERT_TRUE(AjoutReserve(reserve, q.texte, q.opus, q.page, q.clefs));
    ASSERT_TRUE(VidageReserve(reserve));
    std::vector<bool> ecartes(added.size(), false);
    std::vector<Quotation> gardees;
    for (std::size_t k = 0; k < added.size(); ++k) {
      ecartes[k] = k % 7 == 3;
      if (!ecartes[k]) gardees.push_back(added[k]);
    }
    std::uint64_t octets = 0;
    {
      Liste l(gardees);
      octets = TailleEncodage(l.tete) - 4;
    }
    TEcritureCollection ecriture;
    (void)OuvertureAjoutCollection(file.c_str(), ecriture);
    const std::int32_t avant = existe ? static_cast<std::int32_t>(before.size()) : 0;
    std::vector<std::uint64_t> places;
    TRelectureReserve suite{reserve, ecartes};
    suite.Places = &places;
    suite.Avant = avant;
    TRelectureReserve entiere{reserve, ecartes, true, static_cast<std::uint32_t>(gardees.size())};
    entiere.Places = &places;
    TAjoutsFlux ajouts;
    ajouts.Suite = {gardees.size(), octets, {SuiteRelecture, &suite}, &places};
    ajouts.Entiere = {SuiteRelecture, &entiere};
    ajouts.Liste = [](PCitation&, PCitation&) { FAIL() << "no list needed"; };
    const TResultatSauvegarde r = ValidationAjoutCollectionFlux(ecriture, ajouts);
    ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
    EXPECT_EQ(r.Route, existe ? TRouteEcriture::AjoutFin : TRouteEcriture::Remplacement);
    std::vector<Quotation> tout = existe ? before : std::vector<Quotation>{};
    tout.insert(tout.end(), gardees.begin(), gardees.end());
    ASSERT_EQ(ReadFileBytes(file), FileOf(tout)) << "existe " << existe;
    ASSERT_TRUE(FreshIndex(file, index)) << "existe " << existe;
    EXPECT_EQ(index.NbEnregistrements, static_cast<std::int32_t>(tout.size()));
    EXPECT_EQ(index.Positions, OffsetsOf(ReadFileBytes(file)));
  }
}

TEST(IndexCitations, OnlyAWholeUnalteredIndexOfTheFileAsItIsIsTaken) {
  TempDir dir;
  const fs::path file = dir / "citations.dat";
  {
    Liste liste(Varied(PasIndex + 1));
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  const fs::path indexFile = dir / NomIndex("citations.dat");
  const std::string whole = ReadFileBytes(indexFile);
  TIndexCitations index;
  TCleIndex cle;
  ASSERT_TRUE(CleIndex(cle));
  ASSERT_TRUE(DecodageIndex(whole, cle, index));
  ASSERT_TRUE(FreshIndex(file, index));
  // Torn anywhere, or any bit changed: refused.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(DecodageIndex(whole.substr(0, n), cle, index)) << "torn at " << n;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string altered = whole;
      altered[at] = static_cast<char>(altered[at] ^ (1 << bit));
      EXPECT_FALSE(DecodageIndex(altered, cle, index)) << "byte " << at << " bit " << bit;
    }
  }
  EXPECT_FALSE(DecodageIndex(whole + "x", cle, index));
  // Whole and sound, but signed with any other key: refused.
  for (std::size_t at = 0; at < cle.size(); ++at) {
    TCleIndex autre = cle;
    autre[at] ^= 0x80;
    EXPECT_FALSE(DecodageIndex(whole, autre, index)) << "key byte " << at;
  }
  // Sound, but of the file as it was: the file changed in place since.
  std::string bytes = ReadFileBytes(file);
  bytes[10] = bytes[10] == 'a' ? 'b' : 'a';
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  WriteFileBytes(file, bytes);
  const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
  EXPECT_FALSE(FreshIndex(file, index));
}

// The signature is SipHash-2-4: the reference vectors for the key 00..0F
// and the messages 00, 00 01, ..., of 0, 1, 8 and 15 bytes.
TEST(IndexCitations, TheSignatureIsSipHash) {
  TCleIndex cle;
  for (std::size_t i = 0; i < cle.size(); ++i) cle[i] = static_cast<unsigned char>(i);
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(SignatureIndex(message.substr(0, 0), cle), 0x726FDB47DD0E0E31ull);
  EXPECT_EQ(SignatureIndex(message.substr(0, 1), cle), 0x74F839C593DC67FDull);
  EXPECT_EQ(SignatureIndex(message.substr(0, 8), cle), 0x93F5F5799A932462ull);
  EXPECT_EQ(SignatureIndex(message, cle), 0xA129CA6149BE45E5ull);
}

// An add-only command walks the file only where no fresh index vouches for
// it: its first append, from a walk, leaves the index the next one takes
// instead of walking. Shown on a file damaged in place past its count, whose
// index is then signed again for it as it now is: an append that walks
// finds the damage, one spared the walk does not. The walk that hashes
// every record for its repeats (Visite) is never spared.
TEST(IndexCitations, AnAppendWalksOnlyWhereNoFreshIndexVouches) {
  TempDir dir;
  const fs::path file = dir / "citations.dat";
  const std::vector<Quotation> before = Varied(2 * PasIndex + 7);
  WriteFileBytes(file, FileOf(before));
  const auto append = [&](const std::vector<Quotation>& added) {
    TEcritureCollection ecriture;
    const TRapportChargement rapport = OuvertureAjoutCollection(file.c_str(), ecriture);
    EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
    Liste nouvelles(added);
    const TResultatSauvegarde r =
        ValidationAjoutCollection(ecriture, nouvelles.tete, nouvelles.queue);
    EXPECT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  };
  append(Varied(3));
  TIndexCitations index;
  ASSERT_TRUE(FreshIndex(file, index));
  EXPECT_EQ(index.NbEnregistrements, 2 * PasIndex + 10);
  EXPECT_EQ(index.Positions, OffsetsOf(ReadFileBytes(file)));

  // Damaged in place, its modification time put back: only the change time
  // tells it from the file indexed.
  struct stat indexed {};
  ASSERT_EQ(stat(file.c_str(), &indexed), 0);
  std::string bytes = ReadFileBytes(file);
  bytes[index.Positions[1]] = static_cast<char>(0xE8);  // record 1025's text: 1000 bytes
  bytes[index.Positions[1] + 1] = 0x03;
  WriteFileBytes(file, bytes);
  const timespec times[2] = {indexed.st_atim, indexed.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto walk = [&](bool visite) {
    TEcritureCollection ecriture;
    std::function<void(const TEnregistrementLu&)> v;
    if (visite) v = [](const TEnregistrementLu&) {};
    return OuvertureAjoutCollection(file.c_str(), ecriture, v).Statut;
  };
  EXPECT_EQ(walk(false), TStatutChargement::Endommage) << "index of the file before the change";
  TCleIndex cle;
  ASSERT_TRUE(CleIndex(cle));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  index.Identite = IdentiteFichier(st);
  WriteFileBytes(dir / NomIndex("citations.dat"), EncodageIndex(index, cle));
  EXPECT_EQ(walk(false), TStatutChargement::Complet) << "vouched for";
  EXPECT_EQ(walk(true), TStatutChargement::Endommage) << "hashed for repeats";
}

// XDG_STATE_HOME for a scope.
class DossierEtatTest {
 public:
  explicit DossierEtatTest(const fs::path& p) {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    setenv("XDG_STATE_HOME", p.c_str(), 1);
  }
  ~DossierEtatTest() {
    if (old_)
      setenv("XDG_STATE_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  DossierEtatTest(const DossierEtatTest&) = delete;
  DossierEtatTest& operator=(const DossierEtatTest&) = delete;

 private:
  std::optional<std::string> old_;
};

// The key is made once, private, and kept: a key cut short (a crash as it
// was made) gives way to a whole one, and the indexes signed with the old
// key are no longer taken. Where no state directory can be had, no index is
// written or taken, and saves go on as before.
TEST(IndexCitations, TheKeyIsTheUsersOwnAndAlwaysWhole) {
  TempDir dir;
  const DossierEtatTest etat(dir / "etat");
  const fs::path cleFichier = dir / "etat" / "citations" / std::string(NomCleIndex);
  TCleIndex cle, encore;
  ASSERT_TRUE(CleIndex(cle));
  ASSERT_TRUE(CleIndex(encore));
  EXPECT_EQ(cle, encore);
  EXPECT_EQ(fs::status(cleFichier).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir / "etat" / "citations").permissions() & fs::perms::all,
            fs::perms::owner_all);
  const fs::path file = dir / "citations.dat";
  {
    Liste liste(Varied(PasIndex + 1));
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  TIndexCitations index;
  ASSERT_TRUE(FreshIndex(file, index));
  WriteFileBytes(cleFichier, "cut");
  ASSERT_TRUE(CleIndex(encore));
  EXPECT_EQ(fs::file_size(cleFichier), cle.size());
  EXPECT_NE(cle, encore);
  EXPECT_FALSE(FreshIndex(file, index));
  EXPECT_EQ(AllNames(dir / "etat"), (std::vector<std::string>{"citations", "citations/cle-index"}));

  WriteFileBytes(dir / "fichier", "x");
  const DossierEtatTest aucun(dir / "fichier");
  EXPECT_FALSE(CleIndex(cle));
  fs::remove(dir / NomIndex("citations.dat"));
  const std::vector<Quotation> quotations = Varied(PasIndex + 2);
  {
    Liste liste(quotations);
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  EXPECT_EQ(ReadFileBytes(file), FileOf(quotations));
  EXPECT_FALSE(fs::exists(dir / NomIndex("citations.dat")));
}

// A key file that is not wholly a key of the user's (longer than a key,
// another user's) is never used: a new key takes its place, and indexes
// signed with it are no longer taken.
TEST(IndexCitations, AKeyNotWhollyTheUsersGivesWayToANewOne) {
  for (const bool other_user : {false, true}) {
    if (other_user && geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const DossierEtatTest etat(dir / "etat");
    const fs::path cleFichier = dir / "etat" / "citations" / std::string(NomCleIndex);
    TCleIndex cle, encore;
    ASSERT_TRUE(CleIndex(cle));
    if (other_user) {
      ASSERT_EQ(chown(cleFichier.c_str(), 4242, 4242), 0);
    } else {
      WriteFileBytes(cleFichier, ReadFileBytes(cleFichier) + ReadFileBytes(cleFichier));
    }
    ASSERT_TRUE(CleIndex(encore));
    EXPECT_NE(cle, encore) << other_user;
    struct stat st {};
    ASSERT_EQ(stat(cleFichier.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_size, static_cast<off_t>(cle.size()));
  }
}

// The key's bytes are durable before the name that makes them the key: a
// power cut never leaves a key name over bytes that did not reach the disk.
TEST(IndexCitations, TheKeyIsSyncedBeforeItIsNamed) {
  TempDir dir;
  const DossierEtatTest etat(dir / "etat");
  std::vector<std::pair<std::string, ino_t>> vus;
  g_vus = &vus;
  TCleIndex cle;
  const bool fait = CleIndex(cle);
  g_vus = nullptr;
  ASSERT_TRUE(fait);
  const auto nomme = std::find_if(vus.begin(), vus.end(), [](const auto& v) {
    return v.first == "link " + std::string(NomCleIndex);
  });
  ASSERT_NE(nomme, vus.end());
  EXPECT_NE(std::find(vus.begin(), nomme, std::make_pair(std::string("sync"), nomme->second)),
            nomme);
}

TEST(IndexCitations, TheIndexNeverFailsASaveNorPassesForALeftover) {
  TempDir dir;
  const fs::path file = dir / "citations.dat";
  const std::vector<Quotation> quotations = Varied(10);
  // Its name taken by a directory: the save goes through all the same.
  fs::create_directory(dir / NomIndex("citations.dat"));
  WriteFileBytes(dir / NomIndex("citations.dat") / "x", "x");
  {
    Liste liste(quotations);
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  EXPECT_EQ(ReadFileBytes(file), FileOf(quotations));
  fs::remove_all(dir / NomIndex("citations.dat"));
  // What an index writer killed halfway left neither fails the next save nor
  // passes for the index (saves list no directory: verifier names it).
  // The earlier layout's random names, and today's fixed one, which the
  // next writer under the exclusive lock takes back with one unlink.
  const fs::path left = dir / (PrefixeTemporaire("citations.dat") + "index-1-0");
  const fs::path fixed = dir / NomTemporaire(NomIndex("citations.dat"));
  WriteFileBytes(left, "half");
  WriteFileBytes(fixed, "half");
  {
    Liste liste(quotations);
    ASSERT_TRUE(SauvegardeListe(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  (void)RepriseEcritureInterrompue(file.string());
  TIndexCitations index;
  EXPECT_TRUE(FreshIndex(file, index));
  EXPECT_EQ(ReadFileBytes(file), FileOf(quotations));
  EXPECT_FALSE(fs::exists(fixed));
}

}  // namespace
