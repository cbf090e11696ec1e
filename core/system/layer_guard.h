// The composition layer joins every part of the core; the parts below it must
// not reach up into it. runnoch_core compiles its own sources with
// RUNNOCH_CORE_LAYER defined, so an include of a core/system header from
// core/model, core/files, core/exec, core/objects or core/server stops the build.
#pragma once

#ifdef RUNNOCH_CORE_LAYER
#error "core/system composes the core; the layers below it must not include it"
#endif
