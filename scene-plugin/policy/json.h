// The scene store: every scene operation loads the scene file afresh, reads or
// changes the tree, and for a change saves the file and synchronises the scene.
//
// Lifecycle of a change (change_scene, the one transaction every modifying operation
// of every scene library runs in): take the scene's writer lock, load, change in
// memory (the change marks go only on this copy), save, synchronise, release the
// lock. Every decision of a change is made on the tree loaded under the lock, never
// on an earlier read. A failure before the save leaves the scene file as it was; a
// later failure leaves the change saved. Saves replace the file atomically, so
// readers take no lock and always see a whole scene.
#pragma once

#include "error.h"
#include "paths.h"
#include "policy.h"
#include "variable_types.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scene {

// The request of one scene library call, built by the C function that owns it.
struct SceneContext {
    std::string json_path;
    std::string policy_path;
    // Dotted key of a list variable ("exectl.exectl_file_permissive_list"); empty
    // for the status operations.
    std::string variable_key;
    SyncMode sync = SyncMode::Incremental;
};

// Changes the tree of the loaded scene in place and sets the change marks of what it
// changed; an error refuses the change, and nothing is written.
using SceneEdit = std::function<Result<void>(Policy& policy)>;

// One change of a scene: lock (lock_scene), load, `edit`, save, synchronise with
// the context's policy text path and sync mode. Errors of the synchronisation come
// under `sync_context` ("when updating module status", ...); the others unchanged.
// Anything thrown inside becomes an error value.
[[nodiscard]] Result<void> change_scene(const SceneContext& ctx, const SceneEdit& edit,
                                        std::string_view sync_context);

// The string-list variable a dotted key names, in a loaded tree.
struct KeyList {
    Module* module;                     // the module that holds the variable
    std::vector<std::string>* values;
    std::string_view variable;          // the variable's name, a view into the key
};

// Root module missing: General "root module not found" (-100); a sub-module missing:
// General "failed to get mut ref" (-100); no variable of that name, or the first one
// of that name of another variant than `kind` selects: VariableNotFound (-3).
[[nodiscard]] Result<KeyList> find_key_list(Policy& policy, std::string_view key, StrListKind kind);

// Edits the values of the list variable named by `ctx.variable_key`.
using ListEdit = std::function<Result<void>(std::vector<std::string>& values, std::string_view variable)>;

// change_scene for one list: finds the list (find_key_list), runs `edit` on it and
// marks the holding module's section changed.
[[nodiscard]] Result<void> change_str_list(const SceneContext& ctx, StrListKind kind, const ListEdit& edit,
                                           std::string_view sync_context);

// LoadJsonFailed (path, I/O description) when the file cannot be read or is not
// UTF-8; a reader error under "when deserializing loaded json bytes to policy"
// when it is no scene document.
[[nodiscard]] Result<Policy> load_policy(const std::string& path);

// Replaces the scene file with the serialised tree (no change marks, no final
// line feed); WriteJsonFailed (-8) when that fails, the old file then intact.
[[nodiscard]] Result<void> save_policy(const std::string& path, const Policy& policy);

// Adds `value` at the end of the list variable named by `ctx.variable_key`
// (ValueAreadyExists when present) or removes its first occurrence
// (ValueNotExists when absent), then saves and synchronises.
[[nodiscard]] Result<void> update_str_list(const SceneContext& ctx, std::string_view value,
                                           StrListKind kind, bool remove);

// Adds every value not yet in the list (also not added earlier in this call), or
// removes every occurrence of each listed value; absent or present values are no
// error. Saves and synchronises even when nothing changed.
[[nodiscard]] Result<void> multi_update_str_list(const SceneContext& ctx,
                                                 std::span<const std::string> values,
                                                 StrListKind kind, bool remove);

// The one-value edit of a list: appends `value` (ValueAreadyExists of `variable` when
// the list holds it) or removes its first occurrence (ValueNotExists when absent).
[[nodiscard]] Result<void> add_or_remove_value(std::vector<std::string>& list, std::string_view variable,
                                               std::string_view value, bool remove);

// Takes every element equal to one of `values` out of `list`; the rest keep their
// order. Linear in the sizes of both.
void remove_listed_values(std::vector<std::string>& list, std::span<const std::string> values);

// Appends each of `values` that `list` does not hold yet, in order, once. Linear.
void append_missing_values(std::vector<std::string>& list, std::span<const std::string> values);

// Status 0 off, 1 on, 2 on with authorisation (only exectl, netctl, devctl), 3 on
// with notice; marks the module's on/off variable changed, then saves and
// synchronises.
[[nodiscard]] Result<void> set_module_status(const SceneContext& ctx, ModuleKind module,
                                             std::uint32_t status);

// 0 when disabled, 2 when enabled with "authorize", else 1. Writes nothing.
[[nodiscard]] Result<std::uint8_t> get_module_status(const SceneContext& ctx, ModuleKind module);

// The list variable named by `ctx.variable_key` as a malloc'd array of exactly
// *count malloc'd strings (the caller frees each, then the array). NULL, with
// *count untouched, for an empty or missing list, a list of another kind, a value
// holding a NUL character, or any failure (a load failure is logged).
[[nodiscard]] char** get_str_list(const SceneContext& ctx, StrListKind kind, int* count) noexcept;

}  // namespace scene
