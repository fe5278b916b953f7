// Checking a bundle's seal: the Ed25519 signature of "Contents/_CodeSignature/CodeResources"
// by the team's key, and every file under "Contents" against that manifest.
//
//   ManifestSignature signature(trustedKeyPem);   // the team's public key, fixed by the build
//   auto sealed = signature.verify("/tmp/x/Nocturo.app", UpdateFeed::signingRequirement());
//   if (!sealed) log(sealed.error());   // e.g. "MacOS/Nocturo: changed after signing"
//
// Strict: every regular file is listed with its SHA-256 and every symbolic link with its
// target (which stays inside "Contents"), nothing unlisted exists, nothing listed is missing,
// and no other kind of file may be there. Links are never followed.
#pragma once

#include <string>

#include "engine/platform/CodeSignature.h"

namespace nocturo {

class ManifestSignature final : public CodeSignature {
public:
    static constexpr std::size_t maxManifestBytes = std::size_t{16} * 1024 * 1024;
    static constexpr int maxDepth = 64;

    // `publicKeyPem` is the trusted Ed25519 public key; any other key makes every check fail.
    explicit ManifestSignature(std::string publicKeyPem)
        : m_publicKeyPem(std::move(publicKeyPem)) {}

    noxa::Status<std::string> verify(const std::string& bundlePath,
                                     const noxa::SigningRequirement& requirement) override;

private:
    std::string m_publicKeyPem;
};

}  // namespace nocturo
