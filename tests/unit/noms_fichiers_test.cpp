// Every name of a file beside the collection that the README and the manual
// pages give is one that noms_fichiers.hpp makes: what the documents tell
// the user to look for or remove is what the programs write.
#include "storage/noms_fichiers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "support/process.hpp"

namespace {

// The names the programs make, their variable parts as the documents write them.
std::set<std::string> Made() {
  std::set<std::string> names;
  struct stat st {};
  st.st_dev = 0xd;
  st.st_ino = 0x1;
  const auto identity = [](std::string name) {
    return name.replace(name.size() - 3, 3, "DEV-INO");
  };
  for (const std::string base : {"citations.dat", "X"}) {
    names.insert(base);
    names.insert(NomIndex(base));
    names.insert(NomTemporaire(NomIndex(base)));
    names.insert(NomTemporaire(base));
    names.insert(NomJournal(base));
    names.insert(PrefixeTemporaire(base) + "XXXXXXXX");
    for (unsigned rank = 0; rank < 3; ++rank)
      names.insert(NomCopieSecours(base, rank, "AAAAMMJJ-HHMMSS"));
    names.insert(NomCopieSecours(base, NbCopiesSecoursMax, "AAAAMMJJ-HHMMSS"));
    names.insert(NomFichierSecours(base, "AAAAMMJJ-HHMMSS", 0));
  }
  names.insert(identity(NomJournalEtat(st)));
  names.insert(identity(NomCopieEntiere(st)));
  names.insert(identity(NomNoteAjout(st)));
  return names;
}

TEST(NomsFichiers, EveryNameTheDocumentsGiveIsOneTheProgramsMake) {
  const std::set<std::string> made = Made();
  const std::regex name(R"([A-Za-z0-9_.-]*(citations\.dat|\.citations-|journal-)[A-Za-z0-9_.-]*)");
  int seen = 0;
  for (const char* document : {"README.md", "man/citations.1", "man/citations-outil.1"}) {
    std::string text = ReadFileBytes(std::string(CITATIONS_SOURCE_DIR) + "/" + document);
    ASSERT_FALSE(text.empty()) << document;
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
      std::string found = it->str();
      // "name-..." gives the beginning of names.
      const bool beginning =
          text.compare(static_cast<std::size_t>(it->position() + it->length()), 3, "...") == 0 ||
          text.compare(static_cast<std::size_t>(it->position() + it->length()), 4, " ...") == 0;
      while (!found.empty() && (found.back() == '.' || found.back() == '-')) found.pop_back();
      if (found.empty()) continue;
      ++seen;
      bool known = made.count(found) == 1;
      for (const std::string& m : made) known = known || (beginning && m.starts_with(found));
      EXPECT_TRUE(known) << document << ": " << found;
    }
  }
  EXPECT_GT(seen, 20);
}

}  // namespace
