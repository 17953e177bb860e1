#include "outil/aide.hpp"

#include <string_view>

namespace {

constexpr std::string_view EnTete = "Usage : citations-outil [--fichier CHEMIN] ";
constexpr std::string_view Pied = "Détails et exemples : man citations-outil\n";
constexpr std::size_t Largeur = 78;        // what a terminal of 80 columns shows whole
constexpr std::size_t RetraitAide = 6;     // a form's help, under its synopsis
constexpr std::size_t ColonneOption = 22;  // where an option's help line starts

// The number of characters (not bytes) of a UTF-8 text.
std::size_t Colonnes(std::string_view texte) {
  std::size_t n = 0;
  for (char c : texte) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// "--clef MOT", "--champ texte|opus|clefs", "--mot".
std::string OptionEcrite(const TOption& option) {
  std::string texte = "--" + std::string(option.Nom);
  if (option.Valeur == TValeur::Aucune) return texte;
  texte += ' ';
  if (!option.Metavar.empty()) return texte + std::string(option.Metavar);
  for (std::size_t i = 0; i < option.Choix.size(); ++i) {
    if (i > 0) texte += '|';
    texte += option.Choix[i].Nom;
  }
  return texte;
}

// The pieces of a synopsis, each kept whole on a line.
std::vector<std::string> Pieces(const TCommandeOutil& commande, const TForme& forme) {
  std::vector<std::string> pieces{std::string(commande.Nom)};
  const bool operandes = !forme.Operandes.empty();
  if (operandes && forme.OperandesDabord) pieces.emplace_back(forme.Operandes);
  if (forme.AvecOptions) {
    for (const TOption* option : commande.Options) {
      pieces.push_back(option->Obligatoire ? OptionEcrite(*option)
                                           : "[" + OptionEcrite(*option) + "]");
    }
  }
  if (operandes && !forme.OperandesDabord) pieces.emplace_back(forme.Operandes);
  return pieces;
}

// The pieces on lines of at most Largeur columns after Retrait, the next
// lines indented by Suite; the last line without its line end.
std::string Coupe(const std::vector<std::string>& pieces, std::size_t retrait, std::size_t suite) {
  std::string texte;
  std::size_t colonne = retrait;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t n = Colonnes(pieces[i]);
    if (i > 0 && colonne + 1 + n > Largeur) {
      texte += '\n';
      texte.append(suite, ' ');
      colonne = suite;
    } else if (i > 0) {
      texte += ' ';
      ++colonne;
    }
    texte += pieces[i];
    colonne += n;
  }
  return texte;
}

// The help line at Colonne after the last line of Texte; on a line of its
// own, from Retrait, when it would not fit there.
void AjoutAide(std::string& texte, std::string_view aide, std::size_t colonne,
               std::size_t retrait) {
  const std::size_t debut = texte.rfind('\n') + 1;
  const std::size_t fin = Colonnes(std::string_view(texte).substr(debut));
  if (fin + 2 <= colonne && colonne + Colonnes(aide) <= Largeur) {
    texte.append(colonne - fin, ' ');
  } else {
    texte += '\n';
    texte.append(retrait, ' ');
  }
  texte += aide;
  texte += '\n';
}

// "  --fichier CHEMIN    le recueil..."; the choices after the help line
// when the synopsis names the value instead of listing them.
void AjoutOption(std::string& texte, const TOption& option) {
  std::string ligne = "  " + OptionEcrite(option);
  std::string aide(option.Aide);
  if (!option.Metavar.empty() && !option.Choix.empty()) {
    aide += " : ";
    for (std::size_t i = 0; i < option.Choix.size(); ++i) {
      if (i > 0) aide += i + 1 == option.Choix.size() ? " ou " : ", ";
      aide += option.Choix[i].Nom;
    }
  }
  AjoutAide(ligne, aide, ColonneOption, ColonneOption);
  texte += ligne;
}

}  // namespace

std::string Synopsis(const TCommandeOutil& Commande, const TForme& Forme) {
  std::string texte;
  for (const std::string& piece : Pieces(Commande, Forme)) {
    if (!texte.empty()) texte += ' ';
    texte += piece;
  }
  return texte;
}

std::string TexteUsage() {
  std::string texte(EnTete);
  texte += "COMMANDE [ARGUMENTS]\n";
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TForme& forme : commande.Formes) {
      std::string ligne = "  " + Coupe(Pieces(commande, forme), 2, commande.Nom.size() + 3);
      ligne.append("\n").append(RetraitAide, ' ').append(forme.Aide).append("\n");
      texte += ligne;
    }
  }
  texte += "Options de toutes les commandes :\n";
  for (const TOption* option : OptionsCommunes()) AjoutOption(texte, *option);
  texte += "  -h, --aide, --help  cette aide ; après une COMMANDE, la sienne\n";
  texte += "  --version           la version\n";
  texte += Pied;
  return texte;
}

std::string AideCommande(const TCommandeOutil& Commande) {
  std::string texte;
  for (const TForme& forme : Commande.Formes) {
    texte += std::string(EnTete) + Coupe(Pieces(Commande, forme), Colonnes(EnTete), 8) + '\n';
    texte += "  " + std::string(forme.Aide) + '\n';
  }
  texte += "Options :\n";
  for (const TOption* option : Commande.Options) AjoutOption(texte, *option);
  for (const TOption* option : OptionsCommunes()) AjoutOption(texte, *option);
  texte += Pied;
  return texte;
}
