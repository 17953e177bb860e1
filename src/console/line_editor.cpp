#include "console/line_editor.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "console/display.hpp"

namespace {

// The whole line as typed: the user may go on past what the caller's buffer
// holds and erase back into it; the caller gets what fits.
struct LigneEditee {
  SortieConsole* Echo = nullptr;
  std::string Octets;
  std::size_t Montres = 0;  // bytes echoed; the rest is a character not yet complete

  std::string_view Partie(std::size_t debut) const {
    return std::string_view(Octets).substr(debut);
  }
};

// Shows what is held back, complete or not; a terminal cannot show half a character.
void EchoEnAttente(LigneEditee& Ligne) {
  if (Ligne.Montres == Ligne.Octets.size()) return;
  if (Ligne.Echo != nullptr) {
    TTamponForme tampon;
    AjoutTexte(*Ligne.Echo, FormeVisible(Ligne.Partie(Ligne.Montres), tampon));
    Livraison(*Ligne.Echo);
  }
  Ligne.Montres = Ligne.Octets.size();
}

void AjoutOctetLigne(LigneEditee& Ligne, char Octet) {
  const std::string_view attente = Ligne.Partie(Ligne.Montres);
  if (!attente.empty() && !(OctetSuite(Octet) && attente.size() < LongueurAttendue(attente[0])))
    EchoEnAttente(Ligne);
  Ligne.Octets += Octet;
  const std::string_view caractere = Ligne.Partie(Ligne.Montres);
  if (caractere.size() >= LongueurAttendue(caractere[0])) EchoEnAttente(Ligne);
}

void EffacementCaractere(LigneEditee& Ligne) {
  if (Ligne.Octets.empty()) return;
  const std::size_t debut = DebutDernierCaractere(Ligne.Partie(0));
  if (Ligne.Montres > debut && Ligne.Echo != nullptr) {
    for (int colonne = LargeurVisible(Ligne.Partie(debut)); colonne > 0; --colonne)
      AjoutTexte(*Ligne.Echo, "\b \b");
    Livraison(*Ligne.Echo);
  }
  Ligne.Octets.resize(debut);
  Ligne.Montres = std::min(Ligne.Montres, debut);
}

// A CR with its LF right behind it, as a paste may bring, is one line end.
// False when nothing is there yet: the LF may still be on its way.
bool AbsorptionLf(EntreeConsole& Entree) {
  const InputByte suivant = RegardOctet(Entree, 0);
  if (suivant.Kind == InputByte::Byte && suivant.Value == CodeLf) PriseOctet(Entree, 0);
  return suivant.Kind != InputByte::Timeout;
}

}  // namespace

void LectureLigneEditee(EntreeConsole& Entree, CodeEnAttente& EnAttente, SortieConsole* Echo,
                        std::span<char> Ligne) {
  LigneEditee ligne;
  ligne.Echo = Echo;
  bool fin_ligne = false;
  while (!fin_ligne) {
    const auto code = LectureCode(Entree, EnAttente);
    if (!code) break;
    switch (*code) {
      case CodeNul:
        if (!LectureCode(Entree, EnAttente)) fin_ligne = true;
        break;
      case CodeBs:
        EffacementCaractere(ligne);
        break;
      case CodeEsc:
        break;
      case CodeCr:
        if (!EnAttente) AbsorptionLf(Entree);
        [[fallthrough]];
      case CodeLf:
        EchoEnAttente(ligne);
        if (Echo != nullptr) {
          AjoutFinLigne(*Echo);
          Livraison(*Echo);
        }
        fin_ligne = true;
        break;
      default:
        AjoutOctetLigne(ligne, static_cast<char>(*code));
    }
  }
  EchoEnAttente(ligne);
  const std::size_t taille = std::min(ligne.Octets.size(), Ligne.size() - 1);
  std::copy_n(ligne.Octets.data(), taille, Ligne.data());
  Ligne[taille] = '\0';
}

void LectureLigneBrute(EntreeConsole& Entree, std::span<char> Ligne) {
  const std::size_t longueur_max = Ligne.size() - 1;
  std::size_t taille = 0;
  for (;;) {
    const InputByte lu = PriseOctet(Entree, -1);
    if (lu.Kind == InputByte::End) break;
    if (lu.Kind != InputByte::Byte) continue;
    // A pipe cuts where it likes: the LF of this CR is dropped when it comes.
    if (lu.Value == CodeCr && !AbsorptionLf(Entree)) Entree.LfAttendu = true;
    if (lu.Value == CodeCr || lu.Value == CodeLf) break;
    if (taille < longueur_max) Ligne[taille++] = static_cast<char>(lu.Value);
  }
  Ligne[taille] = '\0';
}
