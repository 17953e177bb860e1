#include "console/line_editor.hpp"

#include <array>
#include <string_view>

#include "console/display.hpp"

namespace {

constexpr std::size_t LongueurMax = TailleLigne - 1;

struct LigneEditee {
  std::span<char, TailleLigne> octets;
  SortieConsole* echo;
  std::size_t taille = 0;
  std::size_t montres = 0;  // bytes echoed; the rest is a character not yet complete

  std::string_view Partie(std::size_t debut) const {
    return {octets.data() + debut, taille - debut};
  }
};

// Shows what is held back, complete or not; a terminal cannot show half a character.
void EchoEnAttente(LigneEditee& Ligne) {
  if (Ligne.montres == Ligne.taille) return;
  if (Ligne.echo != nullptr) {
    std::array<char, 4> tampon;
    AjoutTexte(*Ligne.echo, FormeVisible(Ligne.Partie(Ligne.montres), tampon));
    Livraison(*Ligne.echo);
  }
  Ligne.montres = Ligne.taille;
}

void AjoutOctetLigne(LigneEditee& Ligne, char Octet) {
  if (Ligne.taille == LongueurMax) return;
  const std::string_view attente = Ligne.Partie(Ligne.montres);
  if (!attente.empty() && !(OctetSuite(Octet) && attente.size() < LongueurAttendue(attente[0])))
    EchoEnAttente(Ligne);
  Ligne.octets[Ligne.taille++] = Octet;
  const std::string_view caractere = Ligne.Partie(Ligne.montres);
  if (caractere.size() >= LongueurAttendue(caractere[0])) EchoEnAttente(Ligne);
}

void EffacementCaractere(LigneEditee& Ligne) {
  if (Ligne.taille == 0) return;
  const std::size_t debut = DebutDernierCaractere(Ligne.Partie(0));
  if (Ligne.montres > debut && Ligne.echo != nullptr) {
    for (int colonne = LargeurVisible(Ligne.Partie(debut)); colonne > 0; --colonne)
      AjoutTexte(*Ligne.echo, "\b \b");
    Livraison(*Ligne.echo);
  }
  Ligne.taille = debut;
  Ligne.montres = std::min(Ligne.montres, debut);
}

// A CR with its LF right behind it, as a paste may bring, is one line end.
void AbsorptionLf(EntreeConsole& Entree) {
  const InputByte suivant = RegardOctet(Entree, 0);
  if (suivant.kind == InputByte::Byte && suivant.value == CodeLf) PriseOctet(Entree, 0);
}

}  // namespace

void LectureLigneEditee(EntreeConsole& Entree, FileTouches& Touches, SortieConsole* Echo,
                        std::span<char, TailleLigne> Ligne) {
  LigneEditee ligne{Ligne, Echo};
  bool fin_ligne = false;
  while (!fin_ligne) {
    const auto code = LectureCode(Entree, Touches);
    if (!code) break;
    switch (*code) {
      case CodeNul:
        if (!LectureCode(Entree, Touches)) fin_ligne = true;
        break;
      case CodeBs:
        EffacementCaractere(ligne);
        break;
      case CodeEsc:
        break;
      case CodeCr:
        if (Touches.nombre == 0) AbsorptionLf(Entree);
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
  Ligne[ligne.taille] = '\0';
}

void LectureLigneBrute(EntreeConsole& Entree, std::span<char, TailleLigne> Ligne) {
  std::size_t taille = 0;
  for (;;) {
    const InputByte lu = PriseOctet(Entree, -1);
    if (lu.kind == InputByte::End) break;
    if (lu.kind != InputByte::Byte) continue;
    if (lu.value == CodeCr) AbsorptionLf(Entree);
    if (lu.value == CodeCr || lu.value == CodeLf) break;
    if (taille < LongueurMax) Ligne[taille++] = static_cast<char>(lu.value);
  }
  Ligne[taille] = '\0';
}
