// The index beside a collection: what a save leaves there describes the file
// written, by every route; a torn or altered index is never taken; the index
// can neither fail a save nor be taken for a leftover.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outil/commun/reserve.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/format_citations.hpp"
#include "storage/index_citations.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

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
    const TResultatSauvegarde saved = SauvegardeCollection(file.c_str(), liste.tete, liste.queue);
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
    ASSERT_TRUE(SauvegardeCollection(file.c_str(), liste.tete, liste.queue).Reussi);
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
      ASSERT_TRUE(SauvegardeCollection(file.c_str(), liste.tete, liste.queue).Reussi);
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
    ASSERT_TRUE(SauvegardeCollection(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  const fs::path indexFile = dir / NomIndex("citations.dat");
  const std::string whole = ReadFileBytes(indexFile);
  TIndexCitations index;
  ASSERT_TRUE(DecodageIndex(whole, index));
  ASSERT_TRUE(FreshIndex(file, index));
  // Torn anywhere, or any bit changed: refused.
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(DecodageIndex(whole.substr(0, n), index)) << "torn at " << n;
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string altered = whole;
      altered[at] = static_cast<char>(altered[at] ^ (1 << bit));
      EXPECT_FALSE(DecodageIndex(altered, index)) << "byte " << at << " bit " << bit;
    }
  }
  EXPECT_FALSE(DecodageIndex(whole + "x", index));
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

TEST(IndexCitations, TheIndexNeverFailsASaveNorPassesForALeftover) {
  TempDir dir;
  const fs::path file = dir / "citations.dat";
  const std::vector<Quotation> quotations = Varied(10);
  // Its name taken by a directory: the save goes through all the same.
  fs::create_directory(dir / NomIndex("citations.dat"));
  WriteFileBytes(dir / NomIndex("citations.dat") / "x", "x");
  {
    Liste liste(quotations);
    ASSERT_TRUE(SauvegardeCollection(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  EXPECT_EQ(ReadFileBytes(file), FileOf(quotations));
  fs::remove_all(dir / NomIndex("citations.dat"));
  // What an index writer killed halfway left neither fails the next save nor
  // passes for the index (saves list no directory: verifier names it).
  const fs::path left = dir / (PrefixeTemporaire("citations.dat") + "index-1-0");
  WriteFileBytes(left, "half");
  {
    Liste liste(quotations);
    ASSERT_TRUE(SauvegardeCollection(file.c_str(), liste.tete, liste.queue).Reussi);
  }
  (void)RepriseEcritureInterrompue(file.string());
  TIndexCitations index;
  EXPECT_TRUE(FreshIndex(file, index));
  EXPECT_EQ(ReadFileBytes(file), FileOf(quotations));
}

}  // namespace
