# Linking the shipped libraries into an installation root's aplic.win folder.
#
# Sourced by the maintainer scripts of kovra-mirvak and kovra-cfkovra (installed by
# kovra-mirvak as /usr/lib/kovra/pacote-links.sh). POSIX sh; defines functions only.
#
# The programs load these libraries by absolute path from <root>/aplic.win, so every file of
# the package's library folder gets a symlink of the same name there. A symlink that already
# points into the library folder is ours and is replaced; a regular file or a symlink that
# points elsewhere was put there by the installer and is kept (and said so).

# kovra_ligar PACOTE ORIGEM DESTINO
# Links every file of ORIGEM (the library folder) into DESTINO (<root>/aplic.win), which must
# exist. Prints one line per name it links or keeps, none for a link already right. Returns
# non-zero when a link cannot be made.
kovra_ligar() {
    _pacote=$1
    _origem=$2
    _destino=$3
    for _arquivo in "$_origem"/*; do
        [ -e "$_arquivo" ] || continue
        _nome=${_arquivo##*/}
        _link=$_destino/$_nome
        if [ -L "$_link" ]; then
            _alvo=$(readlink "$_link")
            case $_alvo in
                "$_arquivo") continue ;;  # already ours and right: nothing to say
                "$_origem"/*) ;;
                *)
                    echo "$_pacote: kept $_link (a symlink to $_alvo, not to $_origem): not linked to $_arquivo"
                    continue
                    ;;
            esac
        elif [ -e "$_link" ]; then
            echo "$_pacote: kept $_link (a regular file): not linked to $_arquivo"
            continue
        fi
        ln -sfn "$_arquivo" "$_link" || {
            echo "$_pacote: cannot link $_link to $_arquivo" >&2
            return 1
        }
        echo "$_pacote: linked $_link -> $_arquivo"
    done
    return 0
}

# kovra_desligar PACOTE ORIGEM DESTINO
# Deletes the symlinks of DESTINO that point into ORIGEM and no longer lead to a file: those
# of a package whose files are gone. Links that still resolve belong to a package still
# installed and stay; nothing but a symlink is ever deleted. Prints one line per link deleted.
kovra_desligar() {
    _pacote=$1
    _origem=$2
    _destino=$3
    [ -d "$_destino" ] || return 0
    for _link in "$_destino"/*; do
        [ -L "$_link" ] || continue
        [ -e "$_link" ] && continue
        case $(readlink "$_link") in
            "$_origem"/*)
                rm -f "$_link" && echo "$_pacote: removed the link $_link"
                ;;
        esac
    done
    return 0
}
