// The record format: exact bytes, and every byte value, length and page
// surviving a save and a load, whatever the buffer boundaries.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/collection_fichier.hpp"
#include "storage/flux_edition.hpp"
#include "storage/format_citations.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

// The whole encoding, taken through a buffer of `chunk` bytes.
std::string Encode(const Liste& liste, std::size_t chunk) {
  TEtatEncodage etat = DebutEncodage(liste.tete, liste.queue);
  std::string out;
  std::vector<char> buffer(chunk);
  while (const std::size_t n = SuiteEncodage(etat, buffer)) out.append(buffer.data(), n);
  return out;
}

std::vector<Quotation> Varied() {
  std::string every;
  for (int b = 1; b <= 255; ++b) every += static_cast<char>(b);
  return {
      {every, std::string(999, 'o'), 0, "x"},
      {"", "", 65535, ""},
      {std::string(999, '\xff'), "", 1, std::string(999, '\x01')},
      {"deux", "Œuvres complètes", 12, "é, à"},
      {"", "seul l'opus", 300, ""},
  };
}

TEST(Format, TheTwentyTwoByteExample) {
  Liste liste({{"abc", "", 12, "x"}});
  const std::string expected("\x01\0\0\0\x03\0\0\0abc\0\0\0\0\x0c\0\x01\0\0\0x", 22);
  EXPECT_EQ(Encode(liste, 1), expected);
  EXPECT_EQ(Encode(liste, 4096), expected);
  EXPECT_EQ(TailleEncodage(liste.tete), 22u);

  TempDir dir;
  ASSERT_TRUE(
      SauvegardeCollection((dir / "citations.dat").c_str(), liste.tete, liste.queue).Reussi);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), expected);
}

TEST(Format, EncodingMatchesTheFieldByFieldLayoutForAnyBuffer) {
  Liste liste(Varied());
  const std::string expected = FileOf(Varied());
  EXPECT_EQ(TailleEncodage(liste.tete), expected.size());
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 999u, 1000u, 65536u})
    EXPECT_EQ(Encode(liste, chunk), expected) << "chunk " << chunk;
}

TEST(Format, RoundTripThroughTheFileKeepsBytesPagesAndOrder) {
  TempDir dir;
  const std::string path = dir / "citations.dat";
  // Large enough that records straddle the load's and save's buffers.
  std::vector<Quotation> many;
  for (int round = 0; round < 60; ++round)
    for (const auto& q : Varied()) many.push_back(q);
  {
    Liste liste(many);
    ASSERT_TRUE(SauvegardeCollection(path.c_str(), liste.tete, liste.queue).Reussi);
  }
  EXPECT_EQ(ReadFileBytes(path), FileOf(many));
  Liste loaded;
  const TRapportChargement r = ChargementCollection(path.c_str(), loaded.tete, loaded.queue);
  EXPECT_EQ(r.Statut, TStatutChargement::Complet);
  EXPECT_EQ(r.NbCharges, static_cast<std::int32_t>(many.size()));
  EXPECT_EQ(loaded.Contents(), many);  // also checks Index 1..n and the links
  // Empty texts come back as null, as typed empty texts are.
  EXPECT_EQ(loaded.tete->PSuiv->Texte, nullptr);
  EXPECT_EQ(loaded.tete->PSuiv->Opus, nullptr);
}

TEST(Format, ZeroByteInsideAStoredTextCutsItThere) {
  TempDir dir;
  const std::string path = dir / "citations.dat";
  WriteFileBytes(path, Entier(1) + Entier(3) + std::string("a\0b", 3) + Entier(2) +
                           std::string("\0z", 2) + Entier(7, 2) + Entier(0));
  Liste liste;
  ASSERT_EQ(ChargementCollection(path.c_str(), liste.tete, liste.queue).Statut,
            TStatutChargement::Complet);
  EXPECT_EQ(VueTexte(liste.tete->Texte), "a");
  EXPECT_EQ(liste.tete->Opus, nullptr);
}

TEST(Format, LoadedThenAddedSavesTheSumInListOrder) {
  TempDir dir;
  const std::string path = dir / "citations.dat";
  const std::vector<Quotation> stored = {{"un", "A", 1, "k"}, {"deux", "", 2, ""}};
  const std::vector<Quotation> typed = {
      {"trois", "C", 3, ""}, {"quatre", "", 4, "q"}, {"", "", 5, ""}};
  WriteFileBytes(path, FileOf(stored));
  Liste liste;
  ASSERT_EQ(ChargementCollection(path.c_str(), liste.tete, liste.queue).Statut,
            TStatutChargement::Complet);
  for (const auto& q : typed) liste.Add(q);
  EXPECT_EQ(liste.queue->Index, 5);
  ASSERT_TRUE(SauvegardeCollection(path.c_str(), liste.tete, liste.queue).Reussi);
  std::vector<Quotation> all = stored;
  all.insert(all.end(), typed.begin(), typed.end());
  EXPECT_EQ(ReadFileBytes(path), FileOf(all));
}

// The stream of a file's own records, taken through a buffer of `chunk` bytes.
// Places, when given, notes where the records it gives begin.
std::string Stream(const std::string& path, std::int32_t count, const TEditionsFlux& editions,
                   std::size_t chunk, TPlacesFlux* places = nullptr) {
  const TDescripteur fichier = OuvertureFichier(path.c_str(), O_RDONLY);
  const TFluxEdition flux{fichier.Fd, count, &editions, places};
  TEtatFlux etat;
  DebutFlux(flux, etat);
  std::string out;
  std::vector<char> buffer(chunk);
  while (const std::size_t n = SuiteFlux(etat, buffer)) out.append(buffer.data(), n);
  EXPECT_FALSE(etat.Echec);
  return out;
}

// The streamed edit writes what loading the whole list, editing it and
// saving it writes: texts cut at their first NUL as the load cuts them, the
// count that of the records left, whatever the buffer's size.
TEST(Stream, GivesTheBytesOfTheListLoadedEditedAndSaved) {
  // Without a NUL, the records go out as the file's own bytes; with one, each is encoded again.
  for (const bool nul : {false, true}) {
    std::vector<Quotation> old = Varied();
    old.push_back({"sans z\xC3\xA9ro", "", 9, "fin"});
    if (nul)
      old.back() = {std::string("avant\0apres", 12), std::string("o\0p", 3), 7,
                    std::string("\0k", 2)};
    const Quotation changed{"changée, bien plus longue qu'avant", "Opus", 42, "c"};
    struct Case {
      const char* name;
      std::vector<std::int32_t> dropped;
      std::vector<std::int32_t> changed;
    } cases[] = {
        {"Unchanged", {}, {}},
        {"FirstDropped", {1}, {}},
        {"LastAndMiddleDropped", {3, 6}, {}},
        {"AllDropped", {1, 2, 3, 4, 5, 6}, {}},
        {"ChangedAndDropped", {2, 5}, {1, 6}},
        {"LastChanged", {}, {6}},
    };
    TempDir dir;
    const std::string path = (dir / "citations.dat").string();
    WriteFileBytes(path, FileOf(old));
    Liste loaded;
    ASSERT_EQ(ChargementCollection(path.c_str(), loaded.tete, loaded.queue).Statut,
              TStatutChargement::Complet);
    const std::vector<Quotation> as_loaded = loaded.Contents();
    for (const Case& c : cases) {
      TEditionsFlux editions;
      editions.Retraits = c.dropped;
      std::vector<Quotation> expected;
      for (std::int32_t n = 1; n <= static_cast<std::int32_t>(old.size()); ++n) {
        if (std::count(c.dropped.begin(), c.dropped.end(), n) > 0) continue;
        if (std::count(c.changed.begin(), c.changed.end(), n) > 0) {
          editions.Changements.push_back(
              {n, changed.texte, changed.opus, changed.page, changed.clefs});
          expected.push_back(changed);
        } else {
          expected.push_back(as_loaded[static_cast<std::size_t>(n - 1)]);
        }
      }
      // Where every second record begins, for an index of the new file.
      std::vector<std::uint64_t> every_second;
      std::uint64_t at = 4;
      for (std::size_t i = 0; i < expected.size(); at += Record(expected[i]).size(), ++i)
        if (i % 2 == 0) every_second.push_back(at);
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        TPlacesFlux places;
        places.Pas = 2;
        EXPECT_EQ(Stream(path, static_cast<std::int32_t>(old.size()), editions, chunk, &places),
                  FileOf(expected))
            << c.name << ", chunk " << chunk << (nul ? ", with a NUL" : "");
        EXPECT_EQ(places.Positions, every_second) << c.name << ", chunk " << chunk;
        EXPECT_EQ(places.Taille, at) << c.name << ", chunk " << chunk;
      }
    }
  }
}

// A file shorter than its count fails the stream rather than giving a
// collection that announces records it lacks.
TEST(Stream, FailsOnAFileThatEndsBeforeItsRecords) {
  TempDir dir;
  const std::string path = (dir / "citations.dat").string();
  const std::string whole = FileOf(Varied());
  WriteFileBytes(path, whole.substr(0, whole.size() - 3));
  const TDescripteur fichier = OuvertureFichier(path.c_str(), O_RDONLY);
  const TEditionsFlux editions;
  const TFluxEdition flux{fichier.Fd, 5, &editions};
  TEtatFlux etat;
  DebutFlux(flux, etat);
  std::vector<char> buffer(65536);
  while (SuiteFlux(etat, buffer) != 0) {
  }
  EXPECT_TRUE(etat.Echec);
}

}  // namespace
