/*
 * Builds a lock file's name from the book's path.
 */
#include "storage/blocco.h"

#include "storage/disco.h"

std::string nomeFileBlocco(const std::string& nomeRubrica, TipoBlocco tipo) {
    const std::size_t separatore = nomeRubrica.find_last_of(separatoriCartella());
    // In "dir/sub/r" the last separator is at 7, so base is 8 and the dot goes before "r".
    const std::size_t base = separatore == std::string::npos ? 0 : separatore + 1;
    return nomeRubrica.substr(0, base) + "." + nomeRubrica.substr(base) +
           (tipo == TipoBlocco::Scrittura ? ".blocco" : ".sincro.blocco");
}
