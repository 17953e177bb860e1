// The record-at-a-time reader: every kind of damaged file gives its cause,
// its byte offset and its record number, after exactly the records before it;
// the lock it takes and waits for; a descriptor it is handed.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "storage/lecteur_citations.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

const Quotation kA{"Le style est l'homme même.", "Discours", 7, "style"};
const Quotation kB{"bref", "", 65535, ""};  // 18 bytes
const std::uint64_t kRecA = Record(kA).size();
const std::uint64_t kRecB = Record(kB).size();
const std::uint64_t b = 4 + kRecA;  // where a second record begins

struct Result {
  TLecture end = TLecture::Fin;
  std::vector<Quotation> records;
  std::vector<std::uint64_t> positions;
};

// Every record up to the end, and how the reading ended.
Result ReadAll(TLecteurCitations& lecteur) {
  Result r;
  TEnregistrementLu e;
  while ((r.end = LectureSuivante(lecteur, e)) == TLecture::Enregistrement) {
    EXPECT_EQ(e.Numero, static_cast<std::int32_t>(r.records.size() + 1));
    r.records.push_back({std::string(e.Texte), std::string(e.Opus), e.Page, std::string(e.Clefs)});
    r.positions.push_back(e.Position);
  }
  // The outcome stays.
  EXPECT_EQ(LectureSuivante(lecteur, e), r.end);
  return r;
}

// The same through lots of at most Room records, each record rebuilt from
// its place; every binary field of a lot must have become spaces.
// With more than one reader, the reading goes on in the next after each lot,
// the last lot's bytes left in the one before; Last is the reader that ended.
Result ReadAllByLots(std::span<TLecteurCitations* const> lecteurs, std::size_t room,
                     std::size_t* last = nullptr) {
  Result r;
  std::vector<TPlaceLue> places(room);
  TLotLu lot;
  std::size_t n = 0;
  for (;; ++n) {
    if (n > 0) RelaisLecture(*lecteurs[(n - 1) % lecteurs.size()], *lecteurs[n % lecteurs.size()]);
    if ((r.end = LotSuivant(*lecteurs[n % lecteurs.size()], lot, places)) !=
        TLecture::Enregistrement)
      break;
    EXPECT_GE(lot.Nombre, 1);
    EXPECT_LE(static_cast<std::size_t>(lot.Nombre), room);
    EXPECT_EQ(lot.Premier, static_cast<std::int32_t>(r.records.size() + 1));
    std::size_t fin = 0;
    for (std::int32_t k = 0; k < lot.Nombre; ++k) {
      const TPlaceLue& p = places[static_cast<std::size_t>(k)];
      EXPECT_EQ(p.Debut, fin);
      const char* o = lot.Octets.data() + p.Debut;
      EXPECT_EQ(std::string(o, 4), "    ");
      EXPECT_EQ(std::string(o + 4 + p.T, 4), "    ");
      EXPECT_EQ(std::string(o + 8 + p.T + p.O, 6), "      ");
      r.records.push_back({std::string(o + 4, p.T), std::string(o + 8 + p.T, p.O), p.Page,
                           std::string(o + 14 + p.T + p.O, p.C)});
      r.positions.push_back(lot.Position + p.Debut);
      fin = p.Debut + 14 + p.T + p.O + p.C;
    }
    EXPECT_EQ(fin, lot.Octets.size());
  }
  EXPECT_EQ(LotSuivant(*lecteurs[n % lecteurs.size()], lot, places), r.end);
  if (last != nullptr) *last = n % lecteurs.size();
  return r;
}

Result ReadAllByLots(TLecteurCitations& lecteur, std::size_t room) {
  TLecteurCitations* const seul[] = {&lecteur};
  return ReadAllByLots(seul, room);
}

struct DamageCase {
  const char* name;
  std::string bytes;
  std::vector<Quotation> before;  // records given before the end
  TDefautFichier cause;
  std::uint64_t offset = 0;
  std::int32_t record = 0;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

std::string TwoThenCut(std::size_t keep_of_second) {
  return Entier(2) + Record(kA) + Record(kB).substr(0, keep_of_second);
}

std::vector<DamageCase> Cases() {
  using D = TDefautFichier;
  const std::string two = FileOf({kA, kB});
  const std::uint64_t end2 = b + kRecB;
  return {
      {"sound", two, {kA, kB}, D::Aucun},
      {"count0Alone", Entier(0), {}, D::Aucun},
      {"negativeCountAlone", Entier(-7), {}, D::Aucun},
      {"empty", "", {}, D::Coupe, 0, 0},
      {"cutInCount", Entier(1).substr(0, 3), {}, D::Coupe, 0, 0},
      {"cutInTexteLength", TwoThenCut(2), {kA}, D::Coupe, b, 2},
      {"cutInTexte", TwoThenCut(6), {kA}, D::Coupe, b + 4, 2},
      {"cutInOpusLength", TwoThenCut(10), {kA}, D::Coupe, b + 8, 2},
      {"cutInPage", TwoThenCut(13), {kA}, D::Coupe, b + 12, 2},
      {"cutInClefsLength", TwoThenCut(kRecB - 1), {kA}, D::Coupe, b + 14, 2},
      {"cutInClefs", Entier(1) + Record({"", "", 1, "abc"}).substr(0, 16), {}, D::Coupe, 4 + 14, 1},
      {"texteLength1000",
       Entier(2) + Record(kA) + Entier(1000) + std::string(1000, 'z'),
       {kA},
       D::LongueurHorsLimites,
       b,
       2},
      {"opusLengthMinus1",
       Entier(2) + Record(kA) + Entier(4) + "bref" + Entier(-1) + "xx",
       {kA},
       D::LongueurHorsLimites,
       b + 8,
       2},
      {"clefsLength1000",
       Entier(1) + Entier(0) + Entier(0) + Entier(3, 2) + Entier(1000),
       {},
       D::LongueurHorsLimites,
       4 + 10,
       1},
      {"bytesAfterTheLastRecord", two + "reste", {kA, kB}, D::OctetsEnTrop, end2, 3},
      {"recordThenBytesAfter", two + Record(kA) + "x", {kA, kB}, D::OctetsEnTrop, end2, 3},
      {"twoFilesJoined", FileOf({kA}) + FileOf({kB}), {kA}, D::OctetsEnTrop, b, 2},
      {"bytesAfterCount0", Entier(0) + "x", {}, D::OctetsEnTrop, 4, 1},
      {"recordsAfterCount0", Entier(0) + Record(kA), {}, D::CompteFaux, 4, 1},
      {"recordsAfterNegativeCount", Entier(-1) + Record(kA) + Record(kB), {}, D::CompteFaux, 4, 1},
      {"moreWholeRecordsThanAnnounced",
       Entier(1) + Record(kA) + Record(kB),
       {kA},
       D::CompteFaux,
       b,
       2},
      {"fewerRecordsThanAnnounced",
       Entier(3) + Record(kA) + Record(kB),
       {kA, kB},
       D::CompteFaux,
       end2,
       3},
      {"countOnly", Entier(2), {}, D::CompteFaux, 4, 1},
      {"twoBillionAnnouncedThreeHeld",
       Entier(2000000000) + Record(kA) + Record(kB) + Record(kA),
       {kA, kB, kA},
       D::CompteFaux,
       end2 + kRecA,
       4},
  };
}

class Damage : public ::testing::TestWithParam<DamageCase> {
 protected:
  TempDir dir_;
};

TEST_P(Damage, CauseOffsetAndRecordAfterTheRecordsBefore) {
  const DamageCase& c = GetParam();
  const std::filesystem::path path = dir_ / "citations.dat";
  WriteFileBytes(path, c.bytes);
  TLecteurCitations lecteur;
  ASSERT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Ouvert);
  const Result r = ReadAll(lecteur);
  EXPECT_EQ(r.records, c.before);
  if (c.cause == TDefautFichier::Aucun) {
    EXPECT_EQ(r.end, TLecture::Fin);
    return;
  }
  ASSERT_EQ(r.end, TLecture::Defaut);
  EXPECT_EQ(lecteur.Defaut, c.cause);
  EXPECT_EQ(lecteur.OctetDefaut, c.offset);
  EXPECT_EQ(lecteur.EnregistrementDefaut, c.record);
}

TEST_P(Damage, LotsOfAnySizeGiveTheSameRecordsAndTheSameEnd) {
  const DamageCase& c = GetParam();
  const std::filesystem::path path = dir_ / "citations.dat";
  WriteFileBytes(path, c.bytes);
  for (const std::size_t room : {std::size_t{1}, std::size_t{2}, PlacesLotMax}) {
    TLecteurCitations lecteur;
    ASSERT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Ouvert);
    const Result r = ReadAllByLots(lecteur, room);
    EXPECT_EQ(r.records, c.before) << room;
    if (c.cause == TDefautFichier::Aucun) {
      EXPECT_EQ(r.end, TLecture::Fin) << room;
      continue;
    }
    ASSERT_EQ(r.end, TLecture::Defaut) << room;
    EXPECT_EQ(lecteur.Defaut, c.cause) << room;
    EXPECT_EQ(lecteur.OctetDefaut, c.offset) << room;
    EXPECT_EQ(lecteur.EnregistrementDefaut, c.record) << room;
  }
}

TEST_P(Damage, AReadingHandedOnAfterEachLotGivesTheSameRecordsAndTheSameEnd) {
  const DamageCase& c = GetParam();
  const std::filesystem::path path = dir_ / "citations.dat";
  WriteFileBytes(path, c.bytes);
  for (const std::size_t room : {std::size_t{1}, PlacesLotMax}) {
    auto lecteurs = std::make_unique<std::array<TLecteurCitations, 3>>();
    ASSERT_EQ(OuvertureLecteur(path.c_str(), (*lecteurs)[0]), TOuvertureLecteur::Ouvert);
    TLecteurCitations* const suite[] = {&(*lecteurs)[0], &(*lecteurs)[1], &(*lecteurs)[2]};
    std::size_t last = 0;
    const Result r = ReadAllByLots(suite, room, &last);
    EXPECT_EQ(r.records, c.before) << room;
    const TLecteurCitations& lecteur = *suite[last];
    if (c.cause == TDefautFichier::Aucun) {
      EXPECT_EQ(r.end, TLecture::Fin) << room;
      continue;
    }
    ASSERT_EQ(r.end, TLecture::Defaut) << room;
    EXPECT_EQ(lecteur.Defaut, c.cause) << room;
    EXPECT_EQ(lecteur.OctetDefaut, c.offset) << room;
    EXPECT_EQ(lecteur.EnregistrementDefaut, c.record) << room;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Damage, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Reader, RecordsAcrossTheBufferEdgeComeWholeWithTheirPositionsAndStoredBytes) {
  TempDir dir;
  // About 3 KB per record: many of them straddle the 64 KiB window.
  std::vector<Quotation> many;
  for (int i = 0; i < 200; ++i)
    many.push_back({std::string(999, static_cast<char>('a' + i % 26)), std::string(i * 5, 'o'),
                    static_cast<std::uint16_t>(i), std::string("k\0z", 3) + std::to_string(i)});
  WriteFileBytes(dir / "f.dat", FileOf(many));
  TLecteurCitations lecteur;
  ASSERT_EQ(OuvertureLecteur((dir / "f.dat").c_str(), lecteur), TOuvertureLecteur::Ouvert);
  EXPECT_EQ(lecteur.NbAnnonces, 200);
  const Result r = ReadAll(lecteur);
  EXPECT_EQ(r.end, TLecture::Fin);
  EXPECT_EQ(r.records, many);  // a NUL byte inside a text is shown as stored
  std::uint64_t at = 4;
  for (std::size_t i = 0; i < many.size(); ++i) {
    ASSERT_EQ(r.positions[i], at) << i;
    at += Record(many[i]).size();
  }
  // By lots, each window's whole records, the one across its edge in the next.
  TLecteurCitations parLots;
  ASSERT_EQ(OuvertureLecteur((dir / "f.dat").c_str(), parLots), TOuvertureLecteur::Ouvert);
  const Result l = ReadAllByLots(parLots, PlacesLotMax);
  EXPECT_EQ(l.end, TLecture::Fin);
  EXPECT_EQ(l.records, many);
  EXPECT_EQ(l.positions, r.positions);
  // Handed from reader to reader after each lot, the one across the edge too.
  auto lecteurs = std::make_unique<std::array<TLecteurCitations, 2>>();
  ASSERT_EQ(OuvertureLecteur((dir / "f.dat").c_str(), (*lecteurs)[0]), TOuvertureLecteur::Ouvert);
  TLecteurCitations* const suite[] = {&(*lecteurs)[0], &(*lecteurs)[1]};
  const Result relayed = ReadAllByLots(suite, PlacesLotMax);
  EXPECT_EQ(relayed.end, TLecture::Fin);
  EXPECT_EQ(relayed.records, many);
  EXPECT_EQ(relayed.positions, r.positions);
}

TEST(Reader, AHandedDescriptorIsReadFromItsStartAndAReadErrorIsReported) {
  TempDir dir;
  const std::filesystem::path path = dir / "f.dat";
  WriteFileBytes(path, FileOf({kA, kB}));
  {
    TDescripteur fd = OuvertureFichier(path.c_str(), O_RDONLY);
    char skip[7];
    ASSERT_EQ(read(fd.Fd, skip, sizeof skip), 7);
    TLecteurCitations lecteur;
    DebutLecture(lecteur, std::move(fd));
    const Result r = ReadAll(lecteur);
    EXPECT_EQ(r.end, TLecture::Fin);
    EXPECT_EQ(r.records, (std::vector<Quotation>{kA, kB}));
  }
  TLecteurCitations lecteur;
  DebutLecture(lecteur, OuvertureFichier(path.c_str(), O_WRONLY));
  TEnregistrementLu e;
  EXPECT_EQ(LectureSuivante(lecteur, e), TLecture::ErreurLecture);
  EXPECT_EQ(lecteur.Erreur.Numero, EBADF);
}

TEST(Reader, OpeningOutcomes) {
  TempDir dir;
  TLecteurCitations absent;
  EXPECT_EQ(OuvertureLecteur((dir / "none").c_str(), absent), TOuvertureLecteur::Absent);
  EXPECT_EQ(absent.Erreur.Numero, ENOENT);
  // The value names the file it concerned, for the message that tells it.
  EXPECT_EQ(absent.Erreur.Chemin, (dir / "none").string());
  std::filesystem::create_directory(dir / "d");
  TLecteurCitations directory;
  EXPECT_EQ(OuvertureLecteur((dir / "d").c_str(), directory), TOuvertureLecteur::Refuse);
  EXPECT_EQ(directory.Erreur.Numero, EISDIR);
}

TEST(Reader, ReadersShareTheLockAndAWriterIsWaitedForAboutASecond) {
  TempDir dir;
  const std::filesystem::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf({kA}));
  {
    LockHolder reader(path, LOCK_SH);
    TLecteurCitations lecteur;
    EXPECT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Ouvert);
  }
  {
    // A writer that lets go within the wait: the reader gets in.
    LockHolder writer(path);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      writer.Release();
    });
    TLecteurCitations lecteur;
    EXPECT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Ouvert);
    release.join();
    EXPECT_EQ(ReadAll(lecteur).records, std::vector<Quotation>{kA});
  }
  {
    // A writer that renames its new file in, then lets go: the reader reads
    // the new file, not the old one it was waiting on.
    LockHolder writer(path);
    std::thread save([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      WriteFileBytes(dir / "nouveau", FileOf({kB}));
      std::filesystem::rename(dir / "nouveau", path);
      writer.Release();
    });
    TLecteurCitations lecteur;
    EXPECT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Ouvert);
    save.join();
    EXPECT_EQ(ReadAll(lecteur).records, std::vector<Quotation>{kB});
  }
  LockHolder writer(path);
  TLecteurCitations lecteur;
  EXPECT_EQ(OuvertureLecteur(path.c_str(), lecteur), TOuvertureLecteur::Verrouille);
  EXPECT_EQ(lecteur.Erreur.Numero, EWOULDBLOCK);
}

}  // namespace
