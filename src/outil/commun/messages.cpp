#include "outil/commun/messages.hpp"

#include <unistd.h>

#include <new>
#include <string>

#include "base/systeme.hpp"
#include "console/display.hpp"
#include "console/utf8.hpp"

namespace {

// Beyond this, a list of faults hides more than it tells.
constexpr std::size_t DefautsMontres = 20;

}  // namespace

void MessageJournalEcarte(const std::string& Chemin, const std::string& Journal) noexcept {
  if (Journal.empty()) return;
  try {
    MessageErreur("journal étranger à " + Chemin + " retiré : " + Journal);
  } catch (const std::bad_alloc&) {
  }
}

void MessageErreur(std::string_view Message) noexcept {
  // Messages quote texts read from files (imports, merged collections): on a
  // terminal their control characters go out in visible form, as on stdout.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // One write, so that a line never mixes with another process's output.
  char ligne[4096];
  std::size_t n = 0;
  const auto ajout = [&](std::string_view octets) {
    for (char c : octets) {
      if (n == sizeof ligne) {
        (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
        n = 0;
      }
      ligne[n++] = c;
    }
  };
  ajout(PrefixeMessage);
  VisibleFormBuffer tampon;
  while (!Message.empty()) {
    const std::string_view caractere = Message.substr(0, CharacterLength(Message));
    ajout(terminal && caractere != "\t" && caractere != "\n" ? VisibleForm(caractere, tampon)
                                                             : caractere);
    Message.remove_prefix(caractere.size());
  }
  ajout("\n");
  (void)EcritureComplete(STDERR_FILENO, std::string_view(ligne, n));
}

void MessageUsage(std::string_view Message, std::string_view Commande) noexcept {
  try {
    std::string ligne(Message);
    ligne += " ; plus d'aide : citations-outil ";
    if (!Commande.empty()) ligne.append(Commande).append(" ");
    ligne += "--aide";
    MessageErreur(ligne);
  } catch (const std::bad_alloc&) {
    MessageErreur(Message);
  }
}

void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts) {
  MessagesDefauts(Source, Defauts, Defauts.size());
}

void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts,
                     std::size_t Nombre) {
  for (std::size_t i = 0; i < Defauts.size() && i < DefautsMontres; ++i)
    MessageErreur(std::string(Source) + ", " + DescriptionDefaut(Defauts[i]));
  if (Nombre > DefautsMontres) {
    const std::size_t autres = Nombre - DefautsMontres;
    MessageErreur("et " + std::to_string(autres) + " autre" + (autres > 1 ? "s" : "") + " défaut" +
                  (autres > 1 ? "s" : ""));
  }
}

std::string NombreCitations(std::int64_t Nombre, std::string_view Participe) {
  const char* pluriel = Nombre > 1 ? "s" : "";
  // Appended piece by piece: GCC 12 sees a false overlap in "..." + std::string.
  std::string texte = std::to_string(Nombre);
  texte += " citation";
  texte += pluriel;
  if (Participe.empty()) return texte;
  texte += ' ';
  texte += Participe;
  texte += 'e';
  texte += pluriel;
  return texte;
}
