// Entering quotations and browsing them in the real program, with standard
// input and output redirected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/process.hpp"

namespace {

std::string Menu() {
  return MenuText("\n");
}

const std::string kCredit = kCreditLine + "\n";
// The line end after the menu key, the heading, then the four prompts, which
// follow each other since nothing echoes the answers.
const std::string kSaisie =
    "\nEntrez les données de la nouvelle citation :\n"
    "   Texte :    Opus  :    Page  :    Clefs : ";
const std::string kInvite = kBrowserPrompt + "\n";

std::string Vue(std::string_view texte, std::string_view opus, std::string_view page,
                std::string_view clefs) {
  return "\"" + std::string(texte) + "\"\n   Opus  : " + std::string(opus) +
         "\n   Page  : " + std::string(page) + "\n   Clefs : " + std::string(clefs) + "\n" +
         kInvite;
}

// What each menu turn wrote after its menu, in order; whatever came before
// the first menu (a message of the loader) is left out.
std::vector<std::string> Tours(const std::string& out) {
  const std::string menu = Menu();
  std::vector<std::string> tours;
  std::size_t at = out.find(menu);
  while (at != std::string::npos) {
    const std::size_t debut = at + menu.size();
    at = out.find(menu, debut);
    tours.push_back(out.substr(debut, at == std::string::npos ? std::string::npos : at - debut));
  }
  return tours;
}

struct CasSession {
  const char* nom;
  std::string entree;
  std::vector<std::string> tours;  // all turns but the last, (Q), which ends with the credit
};

const CasSession kSessions[] = {
    {"one quotation, then the browser shows it",
     "Nmy text\nopus\n12\nkeys\nAQQ",
     {kSaisie, "\n" + Vue("my text", "opus", "12", "keys")}},
    {"four empty answers", "N\n\n\n\nAQQ", {kSaisie, "\n" + Vue("", "", "0", "")}},
    {"answers of blanks are kept",
     "N   \n  \n \n \t\nAQQ",
     {kSaisie, "\n" + Vue("   ", "  ", "0", " \t")}},
    {"a 1200-byte answer keeps 999 bytes and the rest is not the next answer",
     "N" + std::string(999, 'a') + std::string(201, 'b') + "\nopus\n$1F\nk\nAQQ",
     {kSaisie, "\n" + Vue(std::string(999, 'a'), "opus", "31", "k")}},
    {"lower-case keys at the menu and in the browser",
     "nx\ny\n70000\nz\naqQ",
     {kSaisie, "\n" + Vue("x", "y", "4464", "z")}},
    {"empty list", "AQ", {"\n*** La liste est vide ! ***\n"}},
    {"entries in order; each (A) starts again at the first quotation",
     "Nun\no1\n1\nk1\nNdeux\no2\n2\nk2\nNtrois\no3\n3\nk3\nASSSFPPPDQAsQQ",
     {kSaisie, kSaisie, kSaisie,
      "\n" + Vue("un", "o1", "1", "k1") + Vue("deux", "o2", "2", "k2") +
          Vue("trois", "o3", "3", "k3") + kInvite + Vue("trois", "o3", "3", "k3") +
          Vue("deux", "o2", "2", "k2") + Vue("un", "o1", "1", "k1") + kInvite +
          Vue("un", "o1", "1", "k1"),
      "\n" + Vue("un", "o1", "1", "k1") + Vue("deux", "o2", "2", "k2")}},
};

TEST(EntryPipes, SessionsShowExactlyTheDialogueAndTheBrowser) {
  for (const CasSession& cas : kSessions) {
    SCOPED_TRACE(cas.nom);
    TempDir dir;
    const PipedRun run = RunPiped(dir.path(), cas.entree);
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> tours = Tours(run.out);
    ASSERT_EQ(tours.size(), cas.tours.size() + 1) << Escaped(run.out);
    for (std::size_t i = 0; i < cas.tours.size(); ++i) {
      EXPECT_EQ(Escaped(tours[i]), Escaped(cas.tours[i])) << "turn " << i + 1;
    }
    EXPECT_TRUE(tours.back().starts_with("\n")) << Escaped(tours.back());
    EXPECT_TRUE(tours.back().ends_with(kCredit)) << Escaped(tours.back());
  }
}

}  // namespace
