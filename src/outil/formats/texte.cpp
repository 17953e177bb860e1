#include "outil/formats/texte.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "collection/libelles.hpp"
#include "outil/formats/echappement.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/lecture_commune.hpp"

void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation) {
  const std::size_t taille = Citation.Texte.size() + Citation.Opus.size() + Citation.Clefs.size() +
                             LibelleOpus.size() + LibellePage.size() + LibelleClefs.size() + 16;
  if (!Sortie.Visible && taille > Sortie.Capacite - Sortie.Rempli) VidageSortie(Sortie);
  if (!Sortie.Visible && taille <= Sortie.Capacite - Sortie.Rempli) {
    // The whole quotation fits: written with no check between its pieces.
    char* p = Sortie.Tampon.get() + Sortie.Rempli;
    auto copie = [&p](std::string_view octets) { p = CopieTexte(p, octets); };
    *p++ = '"';
    copie(Citation.Texte);
    copie("\"\n");
    copie(LibelleOpus);
    copie(Citation.Opus);
    *p++ = '\n';
    copie(LibellePage);
    p = std::to_chars(p, p + 5, Citation.Page).ptr;
    *p++ = '\n';
    copie(LibelleClefs);
    copie(Citation.Clefs);
    *p++ = '\n';
    Sortie.Rempli = static_cast<std::size_t>(p - Sortie.Tampon.get());
    return;
  }
  AjoutOctet(Sortie, '"');
  AjoutStocke(Sortie, Citation.Texte);
  AjoutOctets(Sortie, "\"\n");
  AjoutOctets(Sortie, LibelleOpus);
  AjoutStocke(Sortie, Citation.Opus);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibellePage);
  AjoutNombre(Sortie, Citation.Page);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibelleClefs);
  AjoutStocke(Sortie, Citation.Clefs);
  AjoutOctet(Sortie, '\n');
}

namespace {

// A reading of the form into Lecture, its lines moved by Avant.
void AjoutFormeTexte(TLectureFormeTexte&& forme, std::size_t avant, TLectureImport& lecture) {
  for (TDefautSaisie& defaut : forme.Defauts)
    lecture.Defauts.push_back({defaut.Ligne + avant, "", std::move(defaut.Raison)});
  lecture.Invalides += forme.Fautives;
  for (TChampsCitation& champs : forme.Citations) {
    lecture.Entrees.push_back({std::move(champs.Texte), std::move(champs.Opus), champs.Page,
                               std::move(champs.Clefs), champs.Ligne + avant});
  }
}

// Past this many bytes, a quotation that the window cuts is read a line at
// a time rather than waited for whole.
constexpr std::size_t SeuilCitationLongue = 4096;

enum : std::size_t { ChampTexte, ChampOpus, ChampPage, ChampClefs };

// The bytes of Brut from Debut on.
TMorceauLong Suite(const TMorceauLong& brut, std::size_t debut) {
  TMorceauLong suite;
  if (debut >= brut.Longueur) return suite;
  suite.Longueur = brut.Longueur - debut;
  suite.Tete = brut.Tete.substr(std::min(debut, brut.Tete.size()));
  if (!suite.Entier()) {
    suite.Queue = brut.Queue;
    suite.Nul = brut.Nul;
  }
  return suite;
}

// The field whose label begins the line, and where its value begins.
std::optional<std::size_t> Libelle(const TLigneTexte& ligne, std::size_t& valeur) {
  std::string_view vue;
  const std::string_view tete = ligne.Brut.Tete;
  const auto champ = ChampLibelle(tete, vue);
  if (champ) valeur = static_cast<std::size_t>(vue.data() - tete.data());
  return champ;
}

std::optional<std::size_t> Libelle(const TLigneTexte& ligne) {
  std::size_t valeur = 0;
  return Libelle(ligne, valeur);
}

// A line more of the text, behind its backslash if it has one.
void AjoutTexte(TCitationLongue& c, const TLigneTexte& ligne) {
  const std::string_view tete = ligne.Brut.Tete;
  c.Texte.Ajout("\n");
  c.Texte.Ajout(
      Suite(ligne.Brut, static_cast<std::size_t>(DesechappementLigne(tete).data() - tete.data())));
}

bool FinGuillemet(const TMorceauLong& texte) {
  return texte.Longueur > 0 && texte.Fin().back() == '"';
}

void Faute(TLectureImport& lecture, std::size_t ligne, std::string_view raison) {
  lecture.Defauts.push_back({ligne, "", std::string(raison)});
}

// After a fault: the next quotation begins after the next empty line, which
// may be the one just read.
void Saut(TCitationLongue& c, TLectureImport& lecture, bool vide) {
  ++lecture.Invalides;
  c.Phase = vide ? TCitationLongue::TPhase::Aucune : TCitationLongue::TPhase::Saut;
  c.Lignes.clear();
}

// Checks one field and stores it; false when it cannot be.
bool RangementLong(std::size_t champ, const TMorceauLong& valeur, std::size_t ligne,
                   TEntreeImport& entree, TLectureImport& lecture) {
  if (champ == ChampPage) {
    if (const auto page = LecturePage(valeur.Tete)) {
      entree.Page = *page;
      return true;
    }
    Faute(lecture, ligne, "la page " + RaisonPage(valeur.Tete));
    return false;
  }
  if (auto defaut = DefautChamp(NomsColonnes[champ], valeur.Tete, valeur.Longueur, valeur.Nul)) {
    Faute(lecture, ligne, *defaut);
    return false;
  }
  (champ == ChampTexte  ? entree.Texte
   : champ == ChampOpus ? entree.Opus
                        : entree.Clefs) = valeur.Tete;
  return true;
}

// The Opus, Page and Clefs lines are there, after the text's closing mark.
void FinChamps(TCitationLongue& c, TLectureImport& lecture) {
  TEntreeImport entree;
  entree.Ligne = c.Debut;
  TMorceauLong& texte = c.Texte;
  if (texte.Entier()) texte.Tete.pop_back();
  --texte.Longueur;
  bool sain = RangementLong(ChampTexte, texte, c.Debut, entree, lecture);
  for (std::size_t k = ChampOpus; k <= ChampClefs; ++k) {
    const TLigneTexte& ligne = c.Lignes[k - ChampOpus];
    std::size_t valeur = 0;
    Libelle(ligne, valeur);
    sain = RangementLong(k, Suite(ligne.Brut, valeur), ligne.Numero, entree, lecture) && sain;
  }
  c.Lignes.clear();
  c.Phase = TCitationLongue::TPhase::Aucune;
  if (sain) {
    lecture.Entrees.push_back(std::move(entree));
  } else {
    ++lecture.Invalides;
  }
}

void LigneLongue(TCitationLongue& c, TLigneTexte& ligne, TLectureImport& lecture);

// A line inside the text.
void LigneDuTexte(TCitationLongue& c, TLigneTexte& ligne) {
  if (Libelle(ligne) == ChampOpus) {
    c.Phase =
        FinGuillemet(c.Texte) ? TCitationLongue::TPhase::Champs : TCitationLongue::TPhase::Attente;
    c.Lignes.push_back(std::move(ligne));
    return;
  }
  AjoutTexte(c, ligne);
}

void LigneLongue(TCitationLongue& c, TLigneTexte& ligne, TLectureImport& lecture) {
  using TPhase = TCitationLongue::TPhase;
  c.Derniere = ligne.Numero;
  const bool vide = ligne.Brut.Longueur == 0;
  switch (c.Phase) {
    case TPhase::Aucune:
      if (vide) return;
      c.Debut = ligne.Numero;
      if (ligne.Brut.Tete[0] != '"') {
        Faute(lecture, ligne.Numero, DefautOuverture);
        return Saut(c, lecture, false);
      }
      c.Texte = Suite(ligne.Brut, 1);
      c.Phase = TPhase::Texte;
      return;
    case TPhase::Saut:
      if (vide) c.Phase = TPhase::Aucune;
      return;
    case TPhase::Texte:
      return LigneDuTexte(c, ligne);
    case TPhase::Attente: {
      const std::size_t attendu = c.Lignes.size() == 1 ? ChampPage : ChampClefs;
      if (Libelle(ligne) == attendu) {
        if (attendu == ChampPage) {
          c.Lignes.push_back(std::move(ligne));
          return;
        }
        // Opus, Page and Clefs after a text without its closing mark.
        Faute(lecture, c.Debut, DefautFermeture);
        return Saut(c, lecture, false);
      }
      // No end of the text: those lines were its own.
      for (const TLigneTexte& avant : c.Lignes) AjoutTexte(c, avant);
      c.Lignes.clear();
      c.Phase = TPhase::Texte;
      return LigneDuTexte(c, ligne);
    }
    case TPhase::Champs: {
      const std::size_t attendu = c.Lignes.size() == 1 ? ChampPage : ChampClefs;
      if (Libelle(ligne) != attendu) {
        Faute(lecture, ligne.Numero, DefautLigneManquante(attendu));
        return Saut(c, lecture, vide);
      }
      c.Lignes.push_back(std::move(ligne));
      if (attendu == ChampClefs) c.Phase = TPhase::Apres;
      return;
    }
    case TPhase::Apres:
      if (vide) return FinChamps(c, lecture);
      {
        // Its faults first, then the missing empty line.
        TLectureImport fautes;
        FinChamps(c, fautes);
        for (TDefautImport& d : fautes.Defauts) lecture.Defauts.push_back(std::move(d));
      }
      Faute(lecture, ligne.Numero, DefautSeparation);
      return Saut(c, lecture, false);
  }
}

// The end of the input inside a long quotation.
void FinLongue(TCitationLongue& c, TLectureImport& lecture) {
  using TPhase = TCitationLongue::TPhase;
  switch (c.Phase) {
    case TPhase::Texte:
    case TPhase::Attente:
      Faute(lecture, c.Debut, DefautFermeture);
      Saut(c, lecture, true);
      break;
    case TPhase::Champs:
      Faute(lecture, c.Derniere,
            DefautLigneManquante(c.Lignes.size() == 1 ? ChampPage : ChampClefs));
      Saut(c, lecture, true);
      break;
    case TPhase::Apres:
      FinChamps(c, lecture);
      break;
    case TPhase::Aucune:
    case TPhase::Saut:
      c.Phase = TPhase::Aucune;
      break;
  }
}

// The lines of a long quotation, from Contenu on, until it is read (the
// rest is left to the reading of whole quotations); how many bytes were taken.
std::size_t SuiteLongue(TEtatTexte& etat, std::string_view contenu, bool fin,
                        TLectureImport& lecture) {
  using TFins = TEtatTexte::TFins;
  TCitationLongue& c = etat.Longue;
  std::size_t position = 0;
  for (;;) {
    const std::size_t finLigne = contenu.find('\n', position);
    std::string_view octets = contenu.substr(position, finLigne - position);
    if (finLigne == std::string_view::npos && !fin) {
      // A CR that may end the line waits for what follows it.
      if (etat.Fins != TFins::Lf && octets.ends_with('\r')) octets.remove_suffix(1);
      if (octets.empty()) return position;
      if (!c.EnLigne) c.Courante = TLigneTexte{etat.Ligne, {}};
      c.EnLigne = true;
      c.Courante.Brut.Ajout(octets);
      return position + octets.size();
    }
    if (finLigne != std::string_view::npos) {
      // The first line, too long to wait for, says how every line ends.
      if (etat.Fins == TFins::Inconnues)
        etat.Fins = octets.ends_with('\r') ? TFins::CrlfSuppose : TFins::Lf;
      if (etat.Fins == TFins::CrlfSuppose && octets.ends_with('\r')) octets.remove_suffix(1);
    }
    if (finLigne == std::string_view::npos && octets.empty() && !c.EnLigne) {
      FinLongue(c, lecture);
      return position;
    }
    if (!c.EnLigne) c.Courante = TLigneTexte{etat.Ligne, {}};
    c.EnLigne = false;
    c.Courante.Brut.Ajout(octets);
    position = finLigne == std::string_view::npos ? contenu.size() : finLigne + 1;
    if (finLigne != std::string_view::npos) ++etat.Ligne;
    LigneLongue(c, c.Courante, lecture);
    if (c.Phase == TCitationLongue::TPhase::Aucune) return position;
  }
}

}  // namespace

TLectureImport LectureTexte(std::string_view Contenu) {
  TLectureImport lecture;
  AjoutFormeTexte(LectureFormeTexte(Contenu), 0, lecture);
  return lecture;
}

std::size_t SuiteTexte(TEtatTexte& Etat, std::string_view Contenu, bool Fin,
                       TLectureImport& Lecture) {
  using TFins = TEtatTexte::TFins;
  const bool longue = Etat.Longue.Phase != TCitationLongue::TPhase::Aucune || Etat.Longue.EnLigne;
  if (Etat.Fins == TFins::Inconnues && !longue) {
    const std::size_t fin = Contenu.find('\n');
    if (fin == std::string_view::npos && !Fin) {
      return Contenu.size() < SeuilCitationLongue ? 0 : SuiteLongue(Etat, Contenu, Fin, Lecture);
    }
    // The first line says how every line ends: without CR, the CR of no line
    // is taken away; with one, the CR before each line's end goes.
    Etat.Fins = fin != std::string_view::npos && (fin == 0 || Contenu[fin - 1] != '\r')
                    ? TFins::Lf
                    : TFins::CrlfSuppose;
  }
  std::size_t pris = 0;
  for (;;) {
    if (Etat.Longue.Phase != TCitationLongue::TPhase::Aucune || Etat.Longue.EnLigne) {
      pris += SuiteLongue(Etat, Contenu.substr(pris), Fin, Lecture);
      if (Etat.Longue.Phase != TCitationLongue::TPhase::Aucune || Etat.Longue.EnLigne) return pris;
    }
    const std::string_view reste = Contenu.substr(pris);
    std::size_t lus = 0;
    AjoutFormeTexte(LectureFormeTexte(reste, Fin, Etat.Fins == TFins::CrlfSuppose, lus),
                    Etat.Ligne - 1, Lecture);
    Etat.Ligne += static_cast<std::size_t>(
        std::count(reste.begin(), reste.begin() + static_cast<std::ptrdiff_t>(lus), '\n'));
    pris += lus;
    // A quotation that the window cuts and that is long already.
    if (Fin || Contenu.size() - pris < SeuilCitationLongue) return pris;
    const std::size_t avant = pris;
    pris += SuiteLongue(Etat, Contenu.substr(pris), Fin, Lecture);
    if (pris == avant) return pris;
  }
}
