// The files of runnoch-web's page (HTML, CSS, JavaScript from web/page),
// built into the program so that it serves them without any file beside
// it. The table is generated at build time (embed_assets.cmake).
#pragma once

#include <cstddef>
#include <vector>

namespace rn::web {

struct CAsset {
    const char* m_Path;         // "/", "/app.js"...
    const char* m_ContentType;
    const char* m_Data;
    std::size_t m_Size;
};

const std::vector<CAsset>& WebAssets();

}  // namespace rn::web
