// Microbenchmarks of the paths that a large address book makes hot: sorted insertion into a
// long list, loading (parse and order) a book from memory, producing its lines, the search
// through every contact, and the XML escaping and document.
//
// The loader prints every contact; here its screen text goes to /dev/null. Run with standard
// output not a terminal (a pipe or a file), as the program is measured: on a terminal the
// loader also makes every field safe to show, which costs more.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/comandi.h"
#include "contact/elenco.h"
#include "export/esporta.h"
#include "storage/rubrica.h"

namespace {

// A deterministic book: Italian names, about one key in twenty repeated, some accents.
class Generatore {
public:
    explicit Generatore(std::uint64_t seme) : stato(seme) {}
    std::uint64_t prossimo() {
        stato = stato * 6364136223846793005ULL + 1442695040888963407ULL;
        return stato >> 33;
    }
    const char* scegli(const char* const* voci, std::size_t quante) {
        return voci[prossimo() % quante];
    }

private:
    std::uint64_t stato;
};

constexpr const char* nomi[] = {"Mario",  "Luca",    "Giulia",  "Francesca", "Niccolò",
                                "Chiara", "Giosuè",  "Matteo",  "Sofia",     "Alessandro",
                                "Anna",   "Lorenzo", "Martina", "Giuseppe",  "Noemi"};
constexpr const char* radici[] = {"Ross", "Bianch", "Ferr",  "Espos",  "Ricc",  "Marin",
                                  "Gall", "Cont",   "Costa", "Fontan", "Moret", "Bald"};
constexpr const char* suffissi[] = {"i", "ini", "etti", "ello", "oni", "ucci", "à", "ò", "ieri"};
constexpr const char* domini[] = {"gmail.com", "libero.it", "alice.it", "tiscali.it"};

std::string testoRubrica(std::size_t n) {
    Generatore gen(7);
    std::string testo;
    std::string ultimoNome = "Mario";
    std::string ultimoCognome = "Rossi";
    for (std::size_t i = 0; i < n; ++i) {
        std::string nome = gen.scegli(nomi, std::size(nomi));
        std::string cognome = std::string(gen.scegli(radici, std::size(radici))) +
                              gen.scegli(suffissi, std::size(suffissi));
        cognome += std::to_string(gen.prossimo() % 400);  // widens the set of keys
        if (gen.prossimo() % 20 == 0) nome = ultimoNome, cognome = ultimoCognome;
        ultimoNome = nome;
        ultimoCognome = cognome;
        testo += nome + ';' + cognome + ";3" + std::to_string(10 + gen.prossimo() % 90) + ' ' +
                 std::to_string(1000000 + gen.prossimo() % 9000000) + ';' + nome + '.' + cognome +
                 '@' + gen.scegli(domini, std::size(domini)) + '\n';
    }
    return testo;
}

// Sends std::cout to /dev/null while it lives, as the program's screen goes in the stories.
class CoutMuto {
public:
    CoutMuto() : nulla("/dev/null"), prima(std::cout.rdbuf(nulla.rdbuf())) {}
    ~CoutMuto() { std::cout.rdbuf(prima); }
    CoutMuto(const CoutMuto&) = delete;
    CoutMuto& operator=(const CoutMuto&) = delete;

private:
    std::ofstream nulla;
    std::streambuf* prima;
};

VetC elencoDi(std::size_t n) {
    CoutMuto muto;
    VetC elenco;
    if (!caricaTesto(testoRubrica(n), elenco)) std::abort();
    return elenco;
}

void BM_InserisciOrdinato(benchmark::State& state) {
    VetC elenco = elencoDi(static_cast<std::size_t>(state.range(0)));
    const Contatto nuovo("Ottavia", "Fontanetti200", "347 1234567", "ottavia@libero.it");
    // Each round inserts the record and takes it out again, so the list keeps its length.
    for (auto _ : state) {
        const std::size_t pos = posizioneOrdinata(elenco, nuovo);
        inserisciOrdinato(elenco, nuovo);
        elenco.erase(pos);
    }
    state.SetLabel("insert and remove one record");
}
BENCHMARK(BM_InserisciOrdinato)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_CaricaTesto(benchmark::State& state) {
    const std::string testo = testoRubrica(static_cast<std::size_t>(state.range(0)));
    CoutMuto muto;
    VetC elenco;
    for (auto _ : state) {
        // The last round's list is let go, and the text copied for the loader to keep, off
        // the clock: neither is loading.
        state.PauseTiming();
        elenco.clear();
        Tampone copia(testo.size() + 1);
        std::memcpy(copia.data(), testo.data(), testo.size());
        copia.ridimensiona(testo.size());
        state.ResumeTiming();
        if (!caricaTesto(std::move(copia), elenco)) state.SkipWithError("incompatible text");
        benchmark::DoNotOptimize(elenco.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * testo.size()));
}
BENCHMARK(BM_CaricaTesto)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Adotta(benchmark::State& state) {
    const std::string testo = testoRubrica(static_cast<std::size_t>(state.range(0)));
    // Where the lines start, in reading order, as the loader notes them before ordering.
    std::vector<std::uint64_t> inizi;
    for (std::size_t inizio = 0; inizio < testo.size(); inizio = testo.find('\n', inizio) + 1)
        inizi.push_back(inizio);
    VetC elenco;
    for (auto _ : state) {
        state.PauseTiming();
        elenco.clear();
        Tampone copia(testo.size() + 1);
        std::memcpy(copia.data(), testo.data(), testo.size());
        copia.ridimensiona(testo.size());
        std::vector<std::uint64_t> righe = inizi;
        state.ResumeTiming();
        elenco.adotta(std::move(copia), std::move(righe));
        benchmark::DoNotOptimize(elenco.size());
    }
    state.SetLabel("ordering the lines of a text read");
}
BENCHMARK(BM_Adotta)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScriviRubrica(benchmark::State& state) {
    const VetC elenco = elencoDi(static_cast<std::size_t>(state.range(0)));
    std::size_t byte = 0;
    for (auto _ : state) {
        byte = 0;
        scriviRubrica(elenco, [&](std::string_view pezzo) {
            byte += pezzo.size();
            benchmark::DoNotOptimize(pezzo.data());
            return true;
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * byte));
}
BENCHMARK(BM_ScriviRubrica)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Corrisponde(benchmark::State& state) {
    const VetC elenco = elencoDi(static_cast<std::size_t>(state.range(0)));
    // Pieces of a telephone number: each must be looked for in every field of every contact.
    // The list keeps the answer for the last text, so the rounds take turns with two.
    const std::string testi[] = {"347 12", "347 13"};
    std::size_t trovati = 0;
    std::size_t turno = 0;
    for (auto _ : state) {
        const std::string& testo = testi[turno++ % 2];
        trovati = 0;
        for (std::size_t i = prossimaCorrispondenza(elenco, 0, testo); i < elenco.size();
             i = prossimaCorrispondenza(elenco, i + 1, testo))
            ++trovati;
        benchmark::DoNotOptimize(trovati);
    }
    state.counters["trovati"] = static_cast<double>(trovati);
}
BENCHMARK(BM_Corrisponde)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TestoXML(benchmark::State& state) {
    const std::string valori[] = {"Niccolò", "Rossi & Figli <sede>", "mario.rossi@libero.it",
                                  "Caff\xe8 Sport"};  // the last in the console's code page
    for (auto _ : state)
        for (const std::string& v : valori) benchmark::DoNotOptimize(testoXML(v));
}
BENCHMARK(BM_TestoXML);

void BM_ScriviXML(benchmark::State& state) {
    const VetC elenco = elencoDi(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        scriviXML(elenco, [](std::string_view pezzo) {
            benchmark::DoNotOptimize(pezzo.data());
            return true;
        });
}
BENCHMARK(BM_ScriviXML)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
