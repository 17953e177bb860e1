// config-git: the set-up that lets git keep a collection — the attributes
// line that names the merge driver and the textconv, the ignore line for
// the index, and the two git config lines that define them. Printed; with
// --ecrire, put in place beside the collection instead, each piece said
// as written or found there already.
#include <string>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/git.hpp"
#include "storage/noms_fichiers.hpp"

int ConfigGit(TContexte& Contexte) {
  const std::string& recueil = Contexte.Arguments.Fichier;
  const TChemin chemin = DecoupageChemin(recueil);
  if (!NomPatronSur(chemin.Nom)) {
    return Contexte.Echec("le nom du recueil " + Quoted(chemin.Nom) +
                          " contient un caractère que .gitattributes et .gitignore liraient "
                          "autrement (espace, caractère de contrôle, \\, \", *, ?, [, ou # et ! "
                          "en tête) ; donnez au recueil un nom sans eux");
  }
  if (!Contexte.Arguments.Ecrire) {
    const std::vector<TPieceReglage> pieces = ReglagesAttendus(recueil);
    std::string texte = "# .gitattributes\n" + pieces[0].Valeur + "\n# .gitignore\n" +
                        pieces[1].Valeur + "\n# git config\n";
    for (std::size_t i = 2; i < pieces.size(); ++i)
      texte += pieces[i].Nom + " '" + pieces[i].Valeur + "'\n";
    AjoutOctets(Contexte.Sortie, texte);
    return StatutSucces;
  }
  std::vector<TPieceReglage> pieces;
  const std::optional<std::string> echec = MiseEnPlaceReglages(recueil, true, pieces);
  // What was done before a failure is said as well.
  for (const TPieceReglage& piece : pieces) {
    if (echec && !piece.Ecrite) continue;
    const char* fait = !piece.Ecrite ? "déjà là" : piece.Changee ? "remplacé" : "écrit";
    const char* lien =
        piece.Lien == TLienRemplace::Symbolique
            ? ", dans un nouveau fichier à la place du lien symbolique, dont la cible reste telle "
              "quelle"
        : piece.Lien == TLienRemplace::Physique
            ? ", dans un nouveau fichier à la place du lien physique, dont l'autre nom garde "
              "l'ancien contenu"
            : "";
    AjoutOctets(Contexte.Sortie,
                piece.Nom + " : " + fait + " (" + piece.Valeur + ")" + lien + "\n");
  }
  if (echec && echec->starts_with("git ")) {
    return Contexte.Echec(*echec + " ; est-ce un dépôt git ? (git init" +
                          (chemin.Dossier == "." ? "" : " dans " + chemin.Dossier) + ")");
  }
  if (echec) return Contexte.Echec(*echec);
  return StatutSucces;
}
