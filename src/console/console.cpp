// First cut of the console: raw mode, buffered output and plain input.
#include "console/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

class FdSource final : public ByteSource {
 public:
  InputByte Read(int timeout_ms) override {
    if (ended_) return {InputByte::End, 0};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r == 0) return {InputByte::Timeout, 0};
    unsigned char b;
    ssize_t n;
    do n = read(STDIN_FILENO, &b, 1);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
      return {InputByte::End, 0};
    }
    return {InputByte::Byte, b};
  }

 private:
  bool ended_ = false;
};

class FdSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR) {
        return;
      }
    }
  }
};

struct EtatConsole {
  ByteSource* entree = nullptr;
  ByteSink* sortie = nullptr;
  bool sortie_terminal = false;
  bool entree_terminal = false;
  bool reglages_changes = false;
  termios reglages{};
  bool fin_entree = false;
  std::string tampon;
};

FdSource source_fd;
FdSink sink_fd;
EtatConsole etat;

void Livrer() {
  if (!etat.tampon.empty() && etat.sortie != nullptr) etat.sortie->Write(etat.tampon);
  etat.tampon.clear();
}

void Ajouter(char c) {
  if (c == '\n' && etat.sortie_terminal) etat.tampon += '\r';
  etat.tampon += c;
  if (etat.tampon.size() >= 1024) Livrer();
}

int OctetSuivant() {
  if (etat.fin_entree) return -1;
  const InputByte b = etat.entree->Read(-1);
  if (b.kind != InputByte::Byte) {
    etat.fin_entree = true;
    return -1;
  }
  return b.value;
}

}  // namespace

void ConsoleInit() {
  etat = EtatConsole{};
  etat.entree = &source_fd;
  etat.sortie = &sink_fd;
  etat.sortie_terminal = isatty(STDOUT_FILENO) == 1;
  etat.entree_terminal = isatty(STDIN_FILENO) == 1;
  if (etat.sortie_terminal && tcgetattr(STDOUT_FILENO, &etat.reglages) == 0) {
    termios brut = etat.reglages;
    cfmakeraw(&brut);
    etat.reglages_changes = tcsetattr(STDOUT_FILENO, TCSANOW, &brut) == 0;
  }
}

void ConsoleDone() {
  Livrer();
  if (etat.reglages_changes) tcsetattr(STDOUT_FILENO, TCSANOW, &etat.reglages);
  etat.reglages_changes = false;
}

unsigned char ReadKey() {
  const int b = OctetSuivant();
  if (b < 0) return 'Q';
  return b == 0x7F ? 0x08 : static_cast<unsigned char>(b);
}

void ReadLine(std::span<char, TailleLigne> Buffer) {
  std::size_t n = 0;
  for (;;) {
    const int b = OctetSuivant();
    if (b < 0 || b == '\n' || b == '\r') break;
    if (n < TailleLigne - 1) Buffer[n++] = static_cast<char>(b);
  }
  Buffer[n] = '\0';
}

void WriteText(std::string_view Texte) {
  for (char c : Texte) Ajouter(c);
  Livrer();
}

void WriteStoredText(const char* Texte) {
  if (Texte != nullptr) WriteText(Texte);
}

void PutChar(char Caractere) {
  Ajouter(Caractere);
  Livrer();
}

void WriteUnsigned(std::uint64_t Nombre) {
  WriteText(std::to_string(Nombre));
}

void EndLine() {
  PutChar('\n');
}

bool ConsoleOutputIsTerminal() {
  return etat.sortie_terminal;
}

void ConsoleAttachForTest(ByteSource& Entree, ByteSink& Sortie, bool EntreeTerminal,
                          bool SortieTerminal) {
  etat = EtatConsole{};
  etat.entree = &Entree;
  etat.sortie = &Sortie;
  etat.entree_terminal = EntreeTerminal;
  etat.sortie_terminal = SortieTerminal;
}

void ConsoleDetachForTest() {
  etat = EtatConsole{};
}
