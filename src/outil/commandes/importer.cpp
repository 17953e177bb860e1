// importer: quotations read from CSV, fortune, JSON or texte files (or
// standard input), each checked whole, then the sound and new ones of them
// all added to the collection in one save.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "console/quotes.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/table.hpp"
#include "storage/descripteur.hpp"

namespace {

constexpr std::string_view RienImporte = " ; rien n'a été importé";
// Beyond this many, the faults are only counted: the first ones show what to fix.
constexpr std::size_t DefautsMontres = 20;

// "1 doublon écarté", "3 doublons écartés": the words in the singular.
std::string Nombre(std::size_t n, std::string_view nom, std::string_view participe) {
  std::string texte = std::to_string(n);
  for (const std::string_view mot : {nom, participe}) {
    if (mot.empty()) continue;
    texte += ' ';
    texte += mot;
    if (n > 1) texte += 's';
  }
  return texte;
}

// The whole content of the source, or the reason it cannot be read.
std::optional<std::string> LectureSource(const std::string& source, std::string& contenu) {
  TDescripteur fichier;  // closed on every way out; none for standard input
  if (source != "-") {
    fichier = OuvertureFichier(source.c_str(), O_RDONLY);
    if (!fichier.Valide()) return RaisonErreur(errno);
  }
  const int fd = fichier.Valide() ? fichier.Fd : STDIN_FILENO;
  std::array<char, 65536> tampon;
  for (;;) {
    const std::ptrdiff_t lu = LectureFichier(fd, tampon);
    if (lu == 0) return std::nullopt;
    if (lu < 0) return RaisonErreur(errno);
    contenu.append(tampon.data(), static_cast<std::size_t>(lu));
  }
}

}  // namespace

std::optional<std::string> VerificationImporter(TArguments& Arguments) {
  const std::vector<std::string>& fichiers = Arguments.Positionnels;
  if (fichiers.empty()) return std::string("importer attend au moins un FICHIER");
  if (fichiers.size() > 1 && std::find(fichiers.begin(), fichiers.end(), "-") != fichiers.end())
    return std::string("importer lit l'entrée standard (-) seule, sans autre FICHIER");
  if (!Arguments.Import.Lecture.Colonnes.empty() &&
      Arguments.Import.Lecture.Format != TFormatImport::Csv)
    return std::string("l'option --colonnes ne sert qu'au format csv");
  Arguments.Import.Sources = fichiers;
  return std::nullopt;
}

namespace {

// One file read and checked: its name as messages give it and what it holds.
struct TSourceImport {
  std::string Nom;
  TLectureImport Lecture;
  std::vector<TDoublonImport> Doublons;
};

// Where a fault is: "f.csv, ligne 3, champ page : ...".
std::string Endroit(std::string_view nom, const TDefautImport& defaut) {
  std::string texte = std::string(nom) + ", ligne " + std::to_string(defaut.Ligne);
  if (!defaut.Champ.empty()) texte += ", champ " + defaut.Champ;
  return texte + " : " + defaut.Raison;
}

// The columns a CSV had that no field takes, in one warning.
void AvertissementColonnes(const TContexte& contexte, const TSourceImport& source) {
  const std::vector<std::string>& ignorees = source.Lecture.ColonnesIgnorees;
  if (ignorees.empty()) return;
  std::string noms;
  for (const std::string& nom : ignorees) noms += (noms.empty() ? "" : ", ") + Quoted(nom);
  contexte.Avertissement(
      source.Nom + " : " +
      (ignorees.size() > 1 ? "colonnes laissées de côté : " : "colonne laissée de côté : ") + noms +
      " ; --colonnes opus=" + ignorees[0] + " en lirait l'opus");
}

// Reads one file and names the faults of its entries; why nothing of it can
// be imported, when so.
std::optional<std::string> LectureFichierImport(const TContexte& contexte,
                                                const std::string& chemin, TSourceImport& source) {
  source.Nom = chemin == "-" ? "entrée standard" : chemin;
  std::string contenu;
  if (auto raison = LectureSource(chemin, contenu))
    return source.Nom + " ne peut pas être lu : " + *raison;
  source.Lecture = LectureImport(contenu, contexte.Arguments.Import.Lecture);
  const TLectureImport& lecture = source.Lecture;
  if (lecture.Refus) return Endroit(source.Nom, *lecture.Refus) + std::string(RienImporte);
  AvertissementColonnes(contexte, source);
  for (std::size_t k = 0; k < lecture.Defauts.size() && k < DefautsMontres; ++k)
    contexte.Avertissement(Endroit(source.Nom, lecture.Defauts[k]));
  if (lecture.Defauts.size() > DefautsMontres) {
    contexte.Avertissement("... et " +
                           Nombre(lecture.Defauts.size() - DefautsMontres, "autre", "défaut"));
  }
  return std::nullopt;
}

// Why nothing is imported when some entries are faulty and not to be left
// out, with what --couper would mend.
std::string RefusInvalides(const std::vector<TSourceImport>& sources) {
  std::size_t invalides = 0, longues = 0, saines = 0;
  for (const TSourceImport& source : sources) {
    invalides += source.Lecture.Invalides;
    longues += source.Lecture.Longues;
    saines += source.Lecture.Entrees.size();
  }
  std::string conseil = invalides > 1 ? " (corrigez-les" : " (corrigez-la";
  if (longues > 0) {
    conseil += ", --couper répare " + std::to_string(longues) + " d'entre elles en coupant " +
               (longues > 1 ? "leurs" : "ses") + " champs trop longs à 999 octets";
  }
  if (saines == 1) {
    conseil += ", ou --ignorer-invalides importe la seule citation saine";
  } else if (saines > 1) {
    conseil +=
        ", ou --ignorer-invalides importe les " + std::to_string(saines) + " citations saines";
  }
  return Nombre(invalides, "citation", "invalide") + std::string(RienImporte) + conseil + ")";
}

// Every file read; why none is imported, when so.
std::optional<std::string> LectureSources(const TContexte& contexte,
                                          std::vector<TSourceImport>& sources) {
  const std::vector<std::string>& chemins = contexte.Arguments.Import.Sources;
  sources.resize(chemins.size());
  std::size_t refuses = 0;
  for (std::size_t k = 0; k < chemins.size(); ++k) {
    auto refus = LectureFichierImport(contexte, chemins[k], sources[k]);
    if (!refus) continue;
    if (chemins.size() == 1) return refus;
    contexte.Avertissement(*refus);
    ++refuses;
  }
  if (refuses > 0) {
    return std::to_string(refuses) + " fichier" + (refuses > 1 ? "s" : "") + " sur " +
           std::to_string(chemins.size()) + (refuses > 1 ? " ne peuvent" : " ne peut") +
           " pas être lu" + (refuses > 1 ? "s" : "") + std::string(RienImporte);
  }
  const bool invalides = std::any_of(sources.begin(), sources.end(),
                                     [](const auto& s) { return s.Lecture.Invalides > 0; });
  if (invalides && !contexte.Arguments.Import.IgnorerInvalides) return RefusInvalides(sources);
  return std::nullopt;
}

// Locks and loads the collection the quotations go into; a message when it cannot serve.
std::optional<std::string> OuvertureDestination(const std::string& chemin,
                                                TEcritureCollection& ecriture, TRecueil& recueil) {
  // The exclusive lock is held from this load to the replace, so that no
  // other writer's quotations can come in between and be lost.
  const TRapportChargement rapport =
      OuvertureEcritureCollection(chemin.c_str(), ecriture, recueil.TeteListe, recueil.QueueListe);
  // What was loaded goes first: the message needs memory, which may be what ran out.
  if (rapport.Statut != TStatutChargement::Complet)
    DesallocationCitations(recueil.TeteListe, recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet || rapport.Statut == TStatutChargement::Absent) {
    return std::nullopt;
  }
  const bool verrouille =
      rapport.Statut == TStatutChargement::Refuse && rapport.Erreur == EWOULDBLOCK;
  return DescriptionChargement(chemin, rapport) + " ; rien n'a été fait" +
         (verrouille ? ", réessayez quand il aura fini" : "");
}

// " (2 doublons écartés, 1 citation coupée à 999 octets)", or nothing.
std::string Precisions(const TLectureImport& lecture, const std::vector<TDoublonImport>& doublons) {
  std::vector<std::string> details;
  if (!doublons.empty()) details.push_back(Nombre(doublons.size(), "doublon", "écarté"));
  if (lecture.Invalides > 0) {
    details.push_back(Nombre(lecture.Invalides, "citation", "invalide") + " écartée" +
                      (lecture.Invalides > 1 ? "s" : ""));
  }
  if (lecture.Coupees > 0) {
    details.push_back(Nombre(lecture.Coupees, "citation", "coupée") + " à 999 octets");
  }
  std::string precisions;
  for (const std::string& detail : details) {
    precisions += precisions.empty() ? " (" : ", ";
    precisions += detail;
  }
  if (!precisions.empty()) precisions += ')';
  return precisions;
}

// "3 citations importées (1 doublon écarté)", or what would be for --essai.
std::string Bilan(std::size_t ajouts, const std::string& precisions, bool essai) {
  if (!essai) return Nombre(ajouts, "citation", "importée") + precisions;
  return Nombre(ajouts, "citation", "") + (ajouts > 1 ? " seraient" : " serait") + " importée" +
         (ajouts > 1 ? "s" : "") + precisions;
}

void ListeDoublons(TSortie& sortie, const TSourceImport& source, bool plusieurs) {
  for (const TDoublonImport& doublon : source.Doublons) {
    AjoutOctets(sortie,
                (plusieurs ? source.Nom + ", ligne " : "ligne ") + std::to_string(doublon.Ligne) +
                    " : doublon de " +
                    (doublon.Citation != 0 ? "la citation " + std::to_string(doublon.Citation)
                                           : "la ligne " + std::to_string(doublon.LigneOriginale)) +
                    "\n");
  }
}

// The sound, new entries of every file appended to the list, each file
// checked for repeats against the collection and the files before it.
std::size_t AjoutEntrees(std::vector<TSourceImport>& sources, TRecueil& recueil, bool doublons) {
  std::size_t ajouts = 0;
  for (TSourceImport& source : sources) {
    if (doublons) source.Doublons = RetraitDoublons(source.Lecture.Entrees, recueil.TeteListe);
    for (const TEntreeImport& entree : source.Lecture.Entrees) {
      AjoutElementListeChainee(
          CreationCitation(entree.Texte, entree.Opus, entree.Page, entree.Clefs), recueil.TeteListe,
          recueil.QueueListe);
    }
    ajouts += source.Lecture.Entrees.size();
  }
  return ajouts;
}

}  // namespace

int Importer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  std::vector<TSourceImport> sources;
  if (auto message = LectureSources(Contexte, sources)) return Contexte.Echec(*message);
  TRecueil recueil;
  TEcritureCollection ecriture;
  if (auto message = OuvertureDestination(arguments.Fichier, ecriture, recueil))
    return Contexte.Echec(*message);
  const std::size_t ajouts = AjoutEntrees(sources, recueil, !arguments.Import.GarderDoublons);
  const std::string total = std::to_string(recueil.Nombre());
  // With several files, a line for each, then the whole.
  const bool plusieurs = sources.size() > 1;
  const bool essai = arguments.Import.Essai;
  std::string lignes;
  for (const TSourceImport& source : sources) {
    if (essai) ListeDoublons(Contexte.Sortie, source, plusieurs);
    if (plusieurs) {
      lignes +=
          source.Nom + " : " +
          Bilan(source.Lecture.Entrees.size(), Precisions(source.Lecture, source.Doublons), essai) +
          ".\n";
    }
  }
  const std::string precisions =
      plusieurs ? "" : Precisions(sources[0].Lecture, sources[0].Doublons);
  const std::string bilan = (plusieurs ? "En tout : " : "") + Bilan(ajouts, precisions, essai);
  if (essai) {
    AjoutOctets(Contexte.Sortie, lignes + "Essai : " + bilan + " ; le recueil en compterait " +
                                     total + ". Rien n'a été écrit.\n");
    return StatutSucces;
  }
  if (ajouts == 0) {
    AjoutOctets(Contexte.Sortie, lignes + "Aucune citation à importer" + precisions + ".\n");
    return StatutSucces;
  }
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(ecriture, recueil.TeteListe, recueil.QueueListe);
  if (!resultat.Reussi) {
    return Contexte.Echec("le fichier " + arguments.Fichier + " n'a pas pu être enregistré (" +
                          RaisonEchec(resultat.Erreur) + ") ; il est resté tel quel, réessayez");
  }
  AjoutOctets(Contexte.Sortie, lignes + bilan + " ; le recueil en compte " + total + ".\n");
  return StatutSucces;
}
