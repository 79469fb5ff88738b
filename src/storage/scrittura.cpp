#include "storage/scrittura.h"

#include <algorithm>
#include <cstring>
#include <utility>

ScritturaTesto::ScritturaTesto(Scrittore scrivi, Righe righe)
    : scrivi(std::move(scrivi)), blocco(new char[dimensione]), righe(righe) {}

bool ScritturaTesto::scriviTutto(const Produttore& produttore) {
    return produttore([this](std::string_view pezzo) {
               return righe == Righe::ComeSono ? metti(pezzo) : aggiungiRighe(pezzo);
           }) &&
           svuota();
}

bool ScritturaTesto::metti(std::string_view testo) {
    // A piece as large as the buffer goes out uncopied when nothing waits before it.
    if (usati == 0 && testo.size() >= dimensione) return scrivi(testo);
    while (!testo.empty()) {
        const std::size_t n = std::min(testo.size(), dimensione - usati);
        std::memcpy(blocco.get() + usati, testo.data(), n);
        usati += n;
        testo.remove_prefix(n);
        if (usati == dimensione && !svuota()) return false;
    }
    return true;
}

bool ScritturaTesto::svuota() {
    const bool riuscito = scrivi(std::string_view(blocco.get(), usati));
    usati = 0;
    return riuscito;
}
