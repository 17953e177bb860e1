// The console state and the operations the rest of the program sees.
#include "console/console.hpp"

#include <unistd.h>

#include <array>

#include "console/display.hpp"
#include "console/input.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "console/output.hpp"
#include "console/signaux.hpp"
#include "console/terminal.hpp"

namespace {

struct EtatConsole {
  FdSource source_fd;
  FdSink puits_fd;
  EntreeConsole entree;
  CodeEnAttente en_attente;
  SortieConsole sortie;
  bool entree_terminal = false;
  bool echo_permis = false;
};

EtatConsole etat;

// A fresh state: nothing read ahead, nothing queued, input not ended.
void Remise(ByteSource* Entree, ByteSink* Sortie, bool EntreeTerminal, bool SortieTerminal,
            bool EchoPermis) {
  etat.entree = EntreeConsole{};
  etat.entree.source = Entree;
  etat.en_attente.reset();
  etat.sortie = SortieConsole{};
  etat.sortie.puits = Sortie;
  etat.sortie.terminal = SortieTerminal;
  etat.entree_terminal = EntreeTerminal;
  etat.echo_permis = EchoPermis;
}

}  // namespace

void ConsoleInit() {
  const bool sortie_terminal = isatty(STDOUT_FILENO) == 1;
  etat.source_fd = FdSource{};
  etat.puits_fd = FdSink{};
  // Before raw mode: from its first moment a signal finds the terminal's way back.
  InstallationSignaux();
  Remise(&etat.source_fd, &etat.puits_fd, isatty(STDIN_FILENO) == 1, sortie_terminal,
         MemeTerminalEntreeSortie());
  if (sortie_terminal) PassageModeBrut();
}

void ConsoleDone() {
  Livraison(etat.sortie);
  RestaurationTerminal();
}

unsigned char ReadKey() {
  // Once input is over nothing more can be typed: (Q) lets every caller end.
  return LectureCode(etat.entree, etat.en_attente).value_or('Q');
}

void ReadLine(std::span<char> Buffer) {
  if (etat.entree_terminal) {
    LectureLigneEditee(etat.entree, etat.en_attente, etat.echo_permis ? &etat.sortie : nullptr,
                       Buffer);
  } else {
    // What is left of a decoded keystroke is not part of the line's bytes.
    etat.en_attente.reset();
    LectureLigneBrute(etat.entree, Buffer);
  }
}

void WriteText(std::string_view Texte) {
  AjoutTexte(etat.sortie, Texte);
  Livraison(etat.sortie);
}

void WriteStoredText(const char* Texte) {
  if (Texte == nullptr) return;
  AjoutTexteStocke(etat.sortie, Texte);
  Livraison(etat.sortie);
}

void PutChar(char Caractere) {
  WriteText(std::string_view(&Caractere, 1));
}

void WriteUnsigned(std::uint64_t Nombre) {
  std::array<char, 20> chiffres;
  std::size_t debut = chiffres.size();
  do {
    chiffres[--debut] = static_cast<char>('0' + Nombre % 10);
    Nombre /= 10;
  } while (Nombre != 0);
  WriteText(std::string_view(chiffres.data() + debut, chiffres.size() - debut));
}

void EndLine() {
  AjoutFinLigne(etat.sortie);
  Livraison(etat.sortie);
}

void ConsoleAttachForTest(ByteSource& Entree, ByteSink& Sortie, bool EntreeTerminal,
                          bool SortieTerminal) {
  Remise(&Entree, &Sortie, EntreeTerminal, SortieTerminal, EntreeTerminal && SortieTerminal);
}

// Reading then gives end of input and writing goes nowhere, until ConsoleInit.
void ConsoleDetachForTest() {
  Remise(nullptr, nullptr, false, false, false);
}
