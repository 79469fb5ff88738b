#include "storage/scrittura.h"

#include <algorithm>
#include <cstring>
#include <utility>

ScritturaTesto::ScritturaTesto(Scrittore scrivi, Righe righe, Consegna consegna)
    : scrivi(std::move(scrivi)),
      dimensione(consegna == Consegna::Subito ? std::size_t{1} << 18 : std::size_t{1} << 20),
      blocchi{std::unique_ptr<char[]>(new char[dimensione]), nullptr},
      blocco(blocchi[0].get()),
      righe(righe),
      consegna(consegna) {}

ScritturaTesto::~ScritturaTesto() {
    if (inVolo) (void)scrivi(std::string_view());
}

bool ScritturaTesto::scriviTutto(const Produttore& produttore) {
    const bool scritto = produttore([this](std::string_view pezzo) {
                             return righe == Righe::ComeSono ? metti(pezzo) : aggiungiRighe(pezzo);
                         }) &&
                         svuota();
    // A writer still busy with a block is waited for, whatever happened meanwhile.
    const bool finito = !inVolo || scrivi(std::string_view());
    inVolo = false;
    return scritto && finito;
}

bool ScritturaTesto::metti(std::string_view testo) {
    // A large piece goes out uncopied when nothing waits before it, to a writer that is done
    // with it on return: the buffer's memory is then never touched at all.
    if (consegna == Consegna::Subito && usati == 0 && testo.size() >= dimensione / 4)
        return scrivi(testo);
    while (!testo.empty()) {
        const std::size_t n = std::min(testo.size(), dimensione - usati);
        std::memcpy(blocco + usati, testo.data(), n);
        usati += n;
        testo.remove_prefix(n);
        if (usati == dimensione && !svuota()) return false;
    }
    return true;
}

bool ScritturaTesto::svuota() {
    if (usati == 0) return true;
    const bool riuscito = scrivi(std::string_view(blocco, usati));
    usati = 0;
    if (consegna == Consegna::Differita) {
        inVolo = true;
        // The block just handed over is still being written: the next one fills the other.
        const std::size_t altro = blocco == blocchi[0].get() ? 1 : 0;
        if (!blocchi[altro]) blocchi[altro].reset(new char[dimensione]);
        blocco = blocchi[altro].get();
    }
    return riuscito;
}
