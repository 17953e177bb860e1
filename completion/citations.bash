# Bash completion for citations and citations-outil; installed under both
# names, so that bash-completion finds it for either command.

_citations()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
}

_citations_outil()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commande= i
    # The command is the first word that is neither an option nor its value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --fichier | --format | --clef | --champ | --motif | --court | --texte | --opus | --page | --clefs) ((i++)) ;;
            -*) ;;
            *)
                commande=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    case $prev in
        --fichier)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --format)
            if [[ $commande == importer ]]; then
                COMPREPLY=($(compgen -W "csv fortune" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "texte fortune csv json jsonl" -- "$cur"))
            fi
            return
            ;;
        --champ)
            COMPREPLY=($(compgen -W "texte opus clefs" -- "$cur"))
            return
            ;;
        --clef | --motif | --court | --texte | --opus | --page | --clefs)
            return
            ;;
    esac

    local options="--fichier --aide --help"
    case $commande in
        chercher) options+=" --clef --mot --champ --motif --exact --compter" ;;
        hasard) options+=" --clef --court --jour --motif --exact" ;;
        exporter | importer) options+=" --format" ;;
        ajouter | modifier) options+=" --texte --opus --page --clefs" ;;
        supprimer) options+=" --oui" ;;
        config-git) options+=" --ecrire" ;;
        "") options+=" --version" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $commande ]]; then
        COMPREPLY=($(compgen -W "chercher hasard exporter importer clefs verifier ajouter afficher modifier supprimer doublons fusionner config-git" -- "$cur"))
    elif [[ $commande == afficher || $commande == modifier || $commande == supprimer ]]; then
        COMPREPLY=($(compgen -W "dernière" -- "$cur"))
    elif [[ $commande == importer || $commande == fusionner ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _citations citations
complete -F _citations_outil citations-outil
