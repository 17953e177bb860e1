#include "outil/formats/fortune.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "outil/formats/lecture_commune.hpp"

namespace {

constexpr std::string_view MarquesAttribution[] = {"-- ", "— ", "― "};

std::string_view TeteLigne(const TLigneFortune& ligne) {
  return ligne.Brut.Tete;
}

// The first bytes past the line's first blanks.
std::string_view Mots(const TLigneFortune& ligne) {
  const std::string_view tete = ligne.Brut.Tete;
  return ligne.Brut.Entier() ? tete.substr(std::min(ligne.Retrait, tete.size()))
                             : std::string_view(ligne.Mots);
}

// A piece of a line: its bytes from Debut to Fin (its length, or the end of
// what is not blank), as far as the line keeps them, into Partie (whose
// buffers serve again).
void Partie(const TLigneFortune& ligne, std::size_t debut, bool sansBlancsFin,
            TMorceauLong& partie) {
  const TMorceauLong& brut = ligne.Brut;
  const std::size_t fin = sansBlancsFin ? ligne.FinNonBlanc : brut.Longueur;
  partie.Vidage();
  if (debut >= fin) return;
  partie.Longueur = fin - debut;
  // Past the line's first blanks, from the bytes that follow them.
  const std::size_t origine = debut >= ligne.Retrait ? ligne.Retrait : 0;
  const std::string_view tete = origine == 0 ? std::string_view(brut.Tete) : Mots(ligne);
  const std::size_t depart = std::min(debut - origine, tete.size());
  partie.Tete.assign(tete.substr(depart, std::min(fin - origine, tete.size()) - depart));
  if (!partie.Entier()) {
    partie.Queue = sansBlancsFin ? ligne.QueueNonBlanche : brut.Queue;
    partie.Nul = brut.Nul;  // a zero byte is no blank: within the part
  }
}

// Where the attribution's words begin past its mark, or nothing when the
// line has none.
std::optional<std::size_t> Attribution(const TLigneFortune& ligne) {
  const std::string_view mots = Mots(ligne);
  for (const std::string_view marque : MarquesAttribution) {
    if (!mots.starts_with(marque)) continue;
    const std::size_t debut = mots.find_first_not_of(" \t", marque.size());
    return debut == std::string_view::npos ? ligne.FinNonBlanc : ligne.Retrait + debut;
  }
  return std::nullopt;
}

void AjoutLigne(TGroupeLignes& groupe, const TMorceauLong& ligne, char separateur) {
  if (groupe.Lignes) groupe.Morceau.Ajout(std::string_view(&separateur, 1));
  groupe.Morceau.Ajout(ligne);
  groupe.Lignes = true;
}

void AjoutGroupe(TGroupeLignes& groupe, const TGroupeLignes& autre) {
  if (!autre.Lignes) return;
  if (groupe.Lignes) groupe.Morceau.Ajout("\n");
  groupe.Morceau.Ajout(autre.Morceau);
  groupe.Lignes = true;
}

void Vidage(TGroupeLignes& groupe) {
  groupe.Morceau.Vidage();
  groupe.Lignes = false;
}

// An opus that ends with ", p. N", or is only "p. N", carries the page; past
// its first bytes, the end it keeps says so.
void LecturePageAttribution(std::size_t ligne, TMorceauLong& opus, TEntreeImport& entree,
                            TVerificationEntree& verification) {
  const std::string_view fin = opus.Fin();
  const std::size_t marque = fin.rfind(MarquePage);
  if (marque == std::string_view::npos) return;
  if ((marque != 0 || !opus.Entier()) && !fin.substr(0, marque).ends_with(", ")) return;
  const std::string_view nombre = fin.substr(marque + MarquePage.size());
  if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::optional<std::uint16_t> page = LecturePage(nombre);
  if (!page) return verification.Defaut(ligne, "page", RaisonPage(nombre));
  entree.Page = *page;
  const std::size_t retire = fin.size() - marque + (marque == 0 ? 0 : 2);
  opus.Longueur -= retire;
  if (opus.Tete.size() > opus.Longueur) opus.Tete.resize(opus.Longueur);
}

void VidageEntree(TEtatFortune& etat) {
  etat.Index = etat.Premiere = 0;
  Vidage(etat.Texte);
  Vidage(etat.Blancs);
  etat.Chaine = false;
  Vidage(etat.ChaineTexte);
  Vidage(etat.ChaineOpus);
  etat.DerniereLa = etat.DerniereEnChaine = false;
  Vidage(etat.FinBlancs);
}

// The last line goes on the attribution: as text, and as opus words.
void DerniereDansChaine(TEtatFortune& etat) {
  const TLigneFortune& derniere = etat.Derniere;
  const bool premiere = !etat.ChaineTexte.Lignes;
  AjoutLigne(etat.ChaineTexte, derniere.Brut, '\n');
  const std::size_t debut = premiere ? Attribution(derniere).value_or(0) : derniere.Retrait;
  Partie(derniere, debut, true, etat.Piece);
  AjoutLigne(etat.ChaineOpus, etat.Piece, ' ');
}

// A line of the entry that is not blank. An attribution line begins what
// may be the attribution, indented lines go on with it; whatever else
// comes, all that stood before is text.
void LigneNonBlanche(TEtatFortune& etat, TLigneFortune& ligne) {
  const bool attribution = etat.Index >= 1 && Attribution(ligne).has_value();
  const char premier = TeteLigne(ligne)[0];
  const bool indentee = premier == ' ' || premier == '\t';
  const bool suite = etat.DerniereLa && etat.DerniereEnChaine && !etat.FinBlancs.Lignes &&
                     !attribution && indentee;
  if (!etat.DerniereLa) {
    etat.Premiere = ligne.Numero;
  } else if (suite) {
    DerniereDansChaine(etat);
  } else {
    AjoutGroupe(etat.Texte, etat.Blancs);
    if (etat.Chaine) AjoutGroupe(etat.Texte, etat.ChaineTexte);
    AjoutLigne(etat.Texte, etat.Derniere.Brut, '\n');
    std::swap(etat.Blancs, etat.FinBlancs);
    Vidage(etat.FinBlancs);
    Vidage(etat.ChaineTexte);
    Vidage(etat.ChaineOpus);
  }
  if (!suite) {
    etat.Chaine = attribution;
    etat.LigneChaine = ligne.Numero;
  }
  etat.DerniereEnChaine = suite || attribution;
  etat.IndexDerniere = etat.Index;
  std::swap(etat.Derniere, ligne);
  etat.DerniereLa = true;
}

// One line of the entry, whole.
void LigneEntree(TEtatFortune& etat, TLigneFortune& ligne) {
  if (ligne.Blanche) {
    if (etat.DerniereLa) AjoutLigne(etat.FinBlancs, ligne.Brut, '\n');
  } else {
    LigneNonBlanche(etat, ligne);
  }
  ++etat.Index;
}

// The end of an entry: its last line may be the keywords, and the lines
// before them the attribution; the blank lines around them are nobody's.
void FinEntree(TEtatFortune& etat, TVerificationEntree& verification) {
  if (!etat.DerniereLa) return VidageEntree(etat);
  TEntreeImport entree;
  entree.Ligne = etat.Premiere;
  std::string prefixeClefs = "\t";
  prefixeClefs += MarqueClefs;
  static const TMorceauLong Aucun;
  std::size_t ligneClefs = 0, ligneOpus = 0;
  const TLigneFortune& derniere = etat.Derniere;
  bool chaine = false;
  if (etat.IndexDerniere >= 1 && TeteLigne(derniere).starts_with(prefixeClefs)) {
    Partie(derniere, prefixeClefs.size(), false, etat.Piece);
    ligneClefs = derniere.Numero;
    chaine = etat.Chaine && etat.ChaineTexte.Lignes;
  } else if (etat.DerniereEnChaine) {
    DerniereDansChaine(etat);
    chaine = true;
  } else {
    AjoutGroupe(etat.Texte, etat.Blancs);
    AjoutLigne(etat.Texte, derniere.Brut, '\n');
  }
  TMorceauLong& opusChaine = etat.ChaineOpus.Morceau;
  if (chaine) {
    ligneOpus = etat.LigneChaine;
    LecturePageAttribution(ligneOpus, opusChaine, entree, verification);
  }
  const TMorceauLong& opus = chaine ? opusChaine : Aucun;
  const TMorceauLong& clefs = ligneClefs != 0 ? etat.Piece : Aucun;
  // Copied out: the pieces keep their buffers for the next entry.
  const TMorceauLong& texte = etat.Texte.Morceau;
  entree.Texte = texte.Tete;
  entree.Opus = opus.Tete;
  entree.Clefs = clefs.Tete;
  verification.Champ(entree.Ligne, "texte", entree.Texte, texte.Longueur, texte.Nul);
  verification.Champ(ligneOpus, "opus", entree.Opus, opus.Longueur, opus.Nul);
  verification.Champ(ligneClefs, "clefs", entree.Clefs, clefs.Longueur, clefs.Nul);
  verification.Fin(std::move(entree));
  VidageEntree(etat);
}

// More bytes of the line being read, without its line end.
void AjoutLigneFortune(TLigneFortune& ligne, std::string_view octets) {
  if (octets.empty()) return;
  TMorceauLong& brut = ligne.Brut;
  std::size_t mot = 0;
  const std::size_t retraitAvant = ligne.Retrait;
  if (ligne.Blanche) {
    mot = std::min(octets.find_first_not_of(" \t"), octets.size());
    ligne.Retrait += mot;
    ligne.Blanche = mot == octets.size();
  }
  // Once the line is longer than Brut's first bytes, its words are kept apart.
  if (brut.Longueur + octets.size() > TMorceauLong::TailleTete &&
      ligne.Mots.size() < TMorceauLong::TailleTete) {
    if (brut.Entier() && ligne.Mots.empty())
      ligne.Mots.assign(
          std::string_view(brut.Tete).substr(std::min(retraitAvant, brut.Tete.size())));
    ligne.Mots.append(octets.substr(mot, TMorceauLong::TailleTete - ligne.Mots.size()));
  }
  const std::size_t dernier = octets.find_last_not_of(" \t");
  if (dernier != std::string_view::npos) {
    ligne.FinNonBlanc = brut.Longueur + dernier + 1;
    if (brut.Longueur + octets.size() > TMorceauLong::TailleTete) {
      // The end of what is not blank, which the attribution's page needs.
      std::string queue(brut.Fin().substr(brut.Fin().size() -
                                          std::min(brut.Fin().size(), TMorceauLong::TailleQueue)));
      queue.append(octets.substr(0, dernier + 1));
      if (queue.size() > TMorceauLong::TailleQueue)
        queue.erase(0, queue.size() - TMorceauLong::TailleQueue);
      ligne.QueueNonBlanche = std::move(queue);
    }
  }
  brut.Ajout(octets);
}

void NouvelleLigne(TEtatFortune& etat, std::size_t numero) {
  TLigneFortune& ligne = etat.Courante;
  ligne.Numero = numero;
  ligne.Brut.Vidage();
  ligne.Blanche = true;
  ligne.Retrait = ligne.FinNonBlanc = 0;
  ligne.QueueNonBlanche.clear();
  ligne.Mots.clear();
  etat.EnLigne = true;
}

}  // namespace

// Whether a line of the text is only "%" (or "%" and a CR): fortune would end
// the quotation there.
bool LigneSeparatrice(std::string_view texte) {
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    std::size_t fin = texte.find('\n', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    const std::string_view ligne = texte.substr(debut, fin - debut);
    if (ligne == "%" || ligne == "%\r") return true;
    debut = fin + 1;
  }
  return false;
}

void AjoutFortune(TSortie& sortie, const TVueCitation& c) {
  AjoutStocke(sortie, c.Texte);
  AjoutOctet(sortie, '\n');
  // The attribution with what there is: no empty opus, no page 0.
  if (!c.Opus.empty() || c.Page != 0) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueAttribution);
    AjoutStocke(sortie, c.Opus);
    if (c.Page != 0) {
      if (!c.Opus.empty()) AjoutOctets(sortie, ", ");
      AjoutOctets(sortie, MarquePage);
      AjoutNombre(sortie, c.Page);
    }
    AjoutOctet(sortie, '\n');
  }
  if (!c.Clefs.empty()) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueClefs);
    AjoutStocke(sortie, c.Clefs);
    AjoutOctet(sortie, '\n');
  }
  AjoutOctets(sortie, "%\n");
}

std::size_t SuiteFortune(TEtatFortune& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, bool Couper) {
  TVerificationEntree verification{Lecture, Couper};
  // A line begun in an earlier window is counted when it ends.
  const auto fin = [&](std::string_view octets, std::size_t numero) {
    if (!Etat.EnLigne) NouvelleLigne(Etat, numero);
    AjoutLigneFortune(Etat.Courante, octets);
    Etat.EnLigne = false;
    LigneEntree(Etat, Etat.Courante);
  };
  std::size_t position = LignesEntieres(
      Contenu, Fin, Etat.Ligne, [&](std::string_view texte, std::size_t numero, std::size_t) {
        if (!Etat.EnLigne && texte == "%") return FinEntree(Etat, verification);
        fin(texte, numero);
      });
  if (Fin) {
    if (Etat.EnLigne) fin({}, ++Etat.Ligne);
    FinEntree(Etat, verification);
    return Contenu.size();
  }
  // A line not ended yet may still become a "%" line, or lose its CR; past
  // its first bytes, it is taken as it comes.
  std::string_view reste = Contenu.substr(position);
  if (!Etat.EnLigne && (reste.size() < 2 || reste == "%\r")) return position;
  if (reste.ends_with('\r')) reste.remove_suffix(1);
  if (!Etat.EnLigne) NouvelleLigne(Etat, Etat.Ligne + 1);
  AjoutLigneFortune(Etat.Courante, reste);
  return position + reste.size();
}

TLectureImport LectureFortune(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TEtatFortune etat;
  SuiteFortune(etat, Contenu, true, lecture, Couper);
  return lecture;
}
