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

}  // namespace
