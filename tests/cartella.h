/*
 * Makes a randomly named directory under the system's temporary path and deletes it with its
 * contents when the object dies; the free functions write and read whole files as raw bytes, at
 * paths such as operator/ builds.
 */
#pragma once

// A scoped temporary folder for tests that use real files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class CartellaTemporanea {
public:
    CartellaTemporanea() {
        std::random_device caso;
        percorso = std::filesystem::temp_directory_path() /
                   ("rubrica-test-" + std::to_string(caso()) + std::to_string(caso()));
        std::filesystem::create_directories(percorso);
    }
    ~CartellaTemporanea() {
        std::error_code ignorato;
        // Gives the owner's rights back first: without them on the folder, remove_all could not
        // list or delete its entries. The error_code overloads report failures without throwing
        // from the destructor.
        std::filesystem::permissions(percorso, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignorato);
        std::filesystem::remove_all(percorso, ignorato);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    CartellaTemporanea(const CartellaTemporanea&) = delete;
    CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

    std::string operator/(const std::string& nome) const { return (percorso / nome).string(); }
    const std::filesystem::path& path() const { return percorso; }

private:
    std::filesystem::path percorso;
};

inline void scriviFile(const std::string& nome, const std::string& contenuto) {
    // The temporary stream closes at the end of this statement, so the bytes can be read back on
    // return; earlier content is replaced.
    std::ofstream(nome, std::ios::binary) << contenuto;
}

inline std::string leggiFileTest(const std::string& nome) {
    std::ifstream file(nome, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
