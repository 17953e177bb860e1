// The record format: exact bytes, and every byte value, length and page
// surviving a save and a load, whatever the buffer boundaries.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/flux_edition.hpp"
#include "storage/format_citations.hpp"
#include "storage/format_fichier.hpp"
#include "storage/sauvegarde.hpp"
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

// --- The record's pieces, as every reader and writer takes them ---------------

// A record whose lengths are set by hand, for lengths no encoder would write.
std::string RawRecord(std::int64_t t, std::int64_t o, std::int64_t c) {
  const auto text = [](std::int64_t n, char fill) {
    return std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 999)), fill);
  };
  return Entier(t) + text(t, 't') + Entier(o) + text(o, 'o') + Entier(3, 2) + Entier(c) +
         text(c, 'c');
}

// Measured with only its first `held` bytes in a buffer of exactly that
// size: under AddressSanitizer, a look one byte past the buffer's edge fails.
std::size_t MeasureHeld(const std::string& record, std::size_t held, std::uint32_t (&lengths)[3]) {
  const std::unique_ptr<char[]> exact(new char[std::max<std::size_t>(held, 1)]);
  std::memcpy(exact.get(), record.data(), held);
  return MesureEnregistrement(exact.get(), held, lengths[0], lengths[1], lengths[2]);
}

TEST(Record, IsMeasuredOnlyOnceWhollyHeldAndNeverReadPastWhatIsHeld) {
  const std::vector<Quotation> edges = {
      {"", "", 0, ""},
      {std::string(999, 'a'), std::string(999, 'b'), 65535, std::string(999, 'c')},
      {"", std::string(999, 'b'), 1, ""},
      {std::string(999, 'a'), "", 2, "k"},
  };
  for (const Quotation& q : edges) {
    const std::string record = Record(q);
    for (std::size_t held = 0; held <= record.size() + 1; ++held) {
      std::string buffer = record + std::string(1, '\x7f');  // one byte beyond, for held + 1
      std::uint32_t lengths[3] = {};
      const std::size_t size = MeasureHeld(buffer, held, lengths);
      if (held < record.size()) {
        ASSERT_EQ(size, 0u) << q.texte.size() << "/" << q.opus.size() << ", held " << held;
        continue;
      }
      ASSERT_EQ(size, record.size()) << "held " << held;
      EXPECT_EQ(lengths[0], q.texte.size());
      EXPECT_EQ(lengths[1], q.opus.size());
      EXPECT_EQ(lengths[2], q.clefs.size());
      const char* r = record.data();
      const auto [t, o, c] = lengths;
      EXPECT_EQ(
          Quotation({std::string(TexteEnregistrement(r, t)),
                     std::string(OpusEnregistrement(r, t, o)), DecodagePage(r + PositionPage(t, o)),
                     std::string(ClefsEnregistrement(r, t, o, c))}),
          q);
    }
  }
}

// 999 is the longest length a file may hold; 1000, or a negative one, is
// damage in whichever of the three it stands, whatever follows.
TEST(Record, ALengthPastTheLongestTextIsNeverAWholeRecord) {
  struct Case {
    std::int64_t t, o, c;
    bool whole;
  } cases[] = {
      {0, 0, 0, true},     {999, 999, 999, true}, {1000, 0, 0, false},
      {0, 1000, 0, false}, {0, 0, 1000, false},   {-1, 0, 0, false},
      {0, 0, -1, false},   {999, 1000, 0, false}, {UINT32_MAX, 0, 0, false},
  };
  for (const Case& k : cases) {
    // Plenty of bytes after: a refusal is the length's, not the buffer's.
    const std::string bytes = RawRecord(k.t, k.o, k.c) + std::string(4000, '\0');
    std::uint32_t t = 0, o = 0, c = 0;
    const std::size_t size = MesureEnregistrement(bytes.data(), bytes.size(), t, o, c);
    EXPECT_EQ(size != 0, k.whole) << k.t << " " << k.o << " " << k.c;
    if (k.whole) {
      EXPECT_EQ(size, RawRecord(k.t, k.o, k.c).size());
    }
  }
}

TEST(Record, EncodesTheBytesOfTheLayoutEmptyTextsWithoutAPointerIncluded) {
  const std::vector<Quotation> quotations = {
      {"", "", 0, ""},
      {std::string(999, '\xff'), std::string(999, '\0'), 65535, std::string(999, 'c')},
      {"Le c\xC5\x93ur", "", 277, "amour"},
  };
  for (const Quotation& q : quotations) {
    const std::string expected = Record(q);
    std::string out(TailleEnregistrement(q.texte.size(), q.opus.size(), q.clefs.size()), '?');
    ASSERT_EQ(out.size(), expected.size());
    // Empty texts as a default string_view, whose data() is null.
    const auto vue = [](const std::string& t) {
      return t.empty() ? std::string_view() : std::string_view(t);
    };
    char* end = EncodageEnregistrement(out.data(), vue(q.texte), vue(q.opus), q.page, vue(q.clefs));
    EXPECT_EQ(end, out.data() + out.size());
    EXPECT_EQ(out, expected);
  }
}

// The count is four bytes read signed: from 0x80000000 on it is negative and
// announces no record; written back, it gives the same bytes.
TEST(Record, TheCountIsReadSignedAndWrittenBackToTheSameBytes) {
  struct Case {
    std::string bytes;
    std::int32_t count;
  } cases[] = {
      {std::string("\0\0\0\0", 4), 0},
      {std::string("\x01\0\0\0", 4), 1},
      {std::string("\xff\xff\xff\x7f", 4), INT32_MAX},
      {std::string("\0\0\0\x80", 4), INT32_MIN},
      {std::string("\xff\xff\xff\xff", 4), -1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(DecodageCompte(k.bytes.data()), k.count) << k.count;
    char back[4];
    EncodageCompte(back, k.count);
    EXPECT_EQ(std::string(back, 4), k.bytes) << k.count;
  }
  // And the reader stops at once on a negative count, as on 0.
  TempDir dir;
  const std::string path = dir / "citations.dat";
  WriteFileBytes(path, std::string("\xff\xff\xff\xff", 4));
  Liste liste;
  const TRapportChargement r = ChargementCollection(path.c_str(), liste.tete, liste.queue);
  EXPECT_EQ(r.NbAnnonces, -1);
  EXPECT_EQ(r.NbCharges, 0);
}

// --- The write loop and the checksum ----------------------------------------

// A source that gives Bytes in pieces of the sizes listed, in turn, then
// fails (errno EIO) once FailAfter pieces are given, when that is set.
struct Pieces {
  std::string bytes;
  std::vector<std::size_t> sizes;
  std::size_t given = 0, piece = 0;
  std::size_t fail_after = SIZE_MAX;
  static std::ptrdiff_t Next(void* context, std::span<char> buffer) noexcept {
    auto& p = *static_cast<Pieces*>(context);
    if (p.piece == p.fail_after) {
      errno = EIO;
      return -1;
    }
    const std::size_t n =
        std::min({p.sizes[p.piece++ % p.sizes.size()], buffer.size(), p.bytes.size() - p.given});
    std::memcpy(buffer.data(), p.bytes.data() + p.given, n);
    p.given += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
  return s;
}

// Past the 8 MiB at which the disk is set to work, in pieces that never
// line up with the buffer, at an offset after bytes that must stay.
TEST(WriteLoop, WritesEveryByteAtItsPlaceAndLeavesTheBytesBefore) {
  TempDir dir;
  const std::string path = dir / "f";
  WriteFileBytes(path, "AVANT");
  Pieces source{Pattern((std::size_t{9} << 20) + 13), {1, 65536, 4097, 3}};
  const TDescripteur fichier = OuvertureFichier(path.c_str(), O_WRONLY);
  std::uint64_t written = 0;
  ASSERT_TRUE(EcritureDepuisSource(fichier.Fd, {Pieces::Next, &source}, 5, written));
  EXPECT_EQ(written, source.bytes.size());
  EXPECT_EQ(ReadFileBytes(path), "AVANT" + source.bytes);
}

TEST(WriteLoop, StopsOnAFailingSourceAndAtTheLimitWithoutWritingPastIt) {
  TempDir dir;
  const std::string path = dir / "f";
  struct Case {
    const char* name;
    std::size_t fail_after;
    std::uint64_t limit;
    std::uint64_t written;  // what is in the file afterwards
  } cases[] = {
      {"source fails", 2, UINT64_MAX, 200},
      {"more than the limit", SIZE_MAX, 250, 200},
      {"exactly the limit", SIZE_MAX, 300, 300},
  };
  for (const Case& k : cases) {
    WriteFileBytes(path, "");
    Pieces source{Pattern(300), {100}};
    source.fail_after = k.fail_after;
    const TDescripteur fichier = OuvertureFichier(path.c_str(), O_WRONLY);
    std::uint64_t written = 0;
    errno = 0;
    const bool ok = EcritureDepuisSource(fichier.Fd, {Pieces::Next, &source}, 0, written, k.limit);
    EXPECT_EQ(ok, k.written == 300) << k.name;
    if (!ok) {
      EXPECT_EQ(errno, EIO) << k.name;
    }
    EXPECT_EQ(written, k.written) << k.name;
    EXPECT_EQ(ReadFileBytes(path), source.bytes.substr(0, k.written)) << k.name;
  }
}

TEST(Checksum, IsFnv1a64AndGoesOnFromWhereItStopped) {
  // The published FNV-1a 64 values.
  EXPECT_EQ(EmpreinteOctets({}), 0xcbf29ce484222325ull);
  EXPECT_EQ(EmpreinteOctets(std::string_view("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(EmpreinteOctets(std::string_view("foobar")), 0x85944171f73967e8ull);
  EXPECT_EQ(EmpreinteOctets(std::string_view("bar"), EmpreinteOctets(std::string_view("foo"))),
            0x85944171f73967e8ull);
}

}  // namespace
