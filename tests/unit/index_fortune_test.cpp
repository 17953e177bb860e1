// The index written beside a fortune file: the bytes strfile would write.
#include "outil/formats/index_fortune.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

std::string Index(std::string_view fichier, std::size_t bloc) {
  TIndexFortune index;
  // Fed in pieces: a "%" line may be cut anywhere.
  for (std::size_t i = 0; i < fichier.size(); i += bloc)
    LectureIndexFortune(index, fichier.substr(i, bloc));
  return OctetsIndexFortune(index).value();
}

std::string Mots(std::vector<std::uint32_t> mots) {
  std::string octets;
  for (const std::uint32_t mot : mots) {
    for (int decalage = 24; decalage >= 0; decalage -= 8)
      octets += static_cast<char>((mot >> decalage) & 0xFF);
  }
  return octets;
}

// The header's delimiter word: "%" and three bytes of padding.
const std::uint32_t Delim = 0x25000000;

const std::vector<std::string> Fichiers = {
    "ab\n%\ncdef\nx\n%\ng\n%\n",  // three strings
    "a\n%\nb",                    // the last one without a line end
    "%\na\n%\n%\nb\n%\n",         // empty strings count for nothing
    "%\n",                        // none at all
    "",
    "a\n%",                   // "%" without its line end ends nothing
    "a\n%\r\nb\n%% x\n%x\n",  // nor does a line that only begins with "%"
    "\n%\n\n%\n",             // a string of one empty line
    "\ta\n\t-- Opus, p. 3\n\tClefs : x\n%\n\n%\n",
};

TEST(IndexFortune, HeaderAndOffsetsAsStrfileDefinesThem) {
  struct Cas {
    std::string fichier;
    std::string index;
  };
  const Cas cas[] = {
      {Fichiers[0], Mots({2, 3, 7, 2, 0, Delim, 0, 5, 14, 18})},
      {Fichiers[1], Mots({2, 2, 2, 1, 0, Delim, 0, 4, 5})},
      {Fichiers[2], Mots({2, 2, 2, 2, 0, Delim, 2, 8, 12})},
      {Fichiers[3], Mots({2, 0, 0, 0xFFFFFFFF, 0, Delim, 2})},
  };
  for (const auto& [fichier, index] : cas) {
    for (std::size_t bloc : {std::size_t{1}, std::size_t{2}, std::size_t{4096}})
      EXPECT_EQ(Escaped(Index(fichier, bloc)), Escaped(index)) << Escaped(fichier) << " " << bloc;
  }
}

TEST(IndexFortune, SameBytesAsStrfileItself) {
  const std::string strfile = "/usr/bin/strfile";
  if (!std::filesystem::exists(strfile)) GTEST_SKIP() << "strfile is not installed";
  TempDir dir;
  for (const std::string& fichier : Fichiers) {
    WriteFileBytes(dir / "f", fichier);
    ASSERT_EQ(RunPiped(dir.path(), "", {strfile, "-s", "f", "f.dat"}).status.code, 0);
    EXPECT_EQ(Escaped(Index(fichier, 3)), Escaped(ReadFileBytes(dir / "f.dat")))
        << Escaped(fichier);
  }
}

// What strfile writes is known as its index by its header and size alone;
// a collection file or a near miss is not.
TEST(IndexFortune, AnIndexIsToldByItsHeaderAndItsSize) {
  const std::string trois = Mots({2, 3, 7, 2, 0, Delim, 0, 5, 14, 18});
  std::string huit = Mots({1, 1, 3, 3, 0, Delim});
  huit += std::string(8, '\0') + std::string(7, '\0') + "\x05";  // two offsets of eight bytes
  std::string rembourrage = trois;
  rembourrage[22] = 'x';
  const struct {
    std::string octets;
    bool index;
    std::uint32_t chaines;
  } cas[] = {
      {trois, true, 3},
      {Index(Fichiers[3], 4096), true, 0},
      {Mots({2, 3, 7, 2, 0xF, Delim, 0, 5, 14, 18}), true, 3},  // every flag strfile sets
      {huit, true, 1},                                          // the first version, 64-bit offsets
      {Mots({3, 3, 7, 2, 0, Delim, 0, 5, 14, 18}), false, 3},   // no such version
      {Mots({2, 3, 7, 2, 0x10, Delim, 0, 5, 14, 18}), false, 3},
      {rembourrage, false, 3},
      {trois + "x", false, 3},  // a byte too many
      {trois.substr(0, trois.size() - 1), false, 3},
      {Mots({2, 2, 7, 2, 0, Delim, 0, 5, 14, 18}), false, 2},  // one offset more than strings
      {trois.substr(0, 23), false, 0},
      // A collection of one quotation of six bytes: a count of 1, little-endian.
      {std::string("\x01\0\0\0\x06\0\0\0", 8) + "abcdef" + std::string(10, '\0'), false, 0},
  };
  for (const auto& c : cas) {
    std::uint32_t chaines = 0;
    EXPECT_EQ(EstIndexFortune(c.octets, c.octets.size(), chaines), c.index) << Escaped(c.octets);
    if (c.index) {
      EXPECT_EQ(chaines, c.chaines) << Escaped(c.octets);
    }
  }
}

// An index is the one of a fortune file when that file, as it is now, gives
// the same strings: whatever flags strfile was given, and no other.
TEST(IndexFortune, AnIndexBelongsToTheFileItWasMadeOf) {
  TempDir dir;
  WriteFileBytes(dir / "f", Fichiers[0]);
  WriteFileBytes(dir / "autre", Fichiers[1]);
  std::string index = Index(Fichiers[0], 4096);
  WriteFileBytes(dir / "f.dat", index);
  EXPECT_TRUE(IndexDeFichierFortune(dir / "f.dat", dir / "f"));
  EXPECT_TRUE(FichierIndexFortune(dir / "f.dat"));
  index[19] = 0x1;  // made with strfile -r
  WriteFileBytes(dir / "f.dat", index);
  EXPECT_TRUE(IndexDeFichierFortune(dir / "f.dat", dir / "f"));
  EXPECT_FALSE(IndexDeFichierFortune(dir / "f.dat", dir / "autre"));
  EXPECT_FALSE(IndexDeFichierFortune(dir / "f.dat", dir / "absent"));
  EXPECT_FALSE(IndexDeFichierFortune(dir / "f", dir / "f"));
  EXPECT_FALSE(FichierIndexFortune(dir / "f"));
  EXPECT_FALSE(FichierIndexFortune(dir.path()));
  EXPECT_FALSE(FichierIndexFortune(dir / "absent"));
}

}  // namespace
