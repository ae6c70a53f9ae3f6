// Scene store operations (see json.h).
#include "json.h"

#include "atomic_file.h"
#include "c_string_array.h"
#include "log.h"
#include "policy_file.h"
#include "policy_json.h"
#include "scene_lock.h"
#include "sync.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory_resource>
#include <unordered_set>
#include <utility>

namespace scene {

namespace {

// The store's operations sit right under C functions: whatever a library call
// throws (in practice only std::bad_alloc) becomes an error value here.
template <typename Body>
auto guarded(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& failure) {
        // A plain message root, so result_to_code turns such a failure into code 1; only
        // exceptions derived from std::exception are caught here, anything else still leaves the
        // function.
        return std::unexpected(Error::message(failure.what()));
    }
}

// Only the first variable of that name counts, even when a later one would fit.
std::vector<std::string>* find_str_list(Module& module, std::string_view name, StrListKind kind) {
    for (Variable& variable : module.variables) {
        if (variable.name == name) return variable.value.str_list(kind);
    }
    return nullptr;
}

// A set of views for duplicate tests on lists of tens of thousands of values. Its
// nodes come from one arena instead of one heap allocation each: at that size the
// per-node allocations cost more than the hashing and leave the heap fragmented
// for the save and rendering that follow.
class ViewSet {
public:
    // The arena starts at one node estimate per expected view; e.g. 10,000 views with 8-byte
    // pointers and sizes and 16-byte views start it at 400,000 + 1024 bytes. The added 1024 keeps
    // the initial size above zero, which monotonic_buffer_resource requires, when the input is
    // empty; a short estimate only makes the arena draw more from upstream.
    explicit ViewSet(std::size_t expected)
        : arena_(expected * node_estimate + 1024), views_(&arena_) {
        // Reserving buckets for every expected view up front avoids rehashing while the set fills;
        // the bucket array comes from the arena too.
        views_.reserve(expected);
    }
    // False when the set already held an equal view.
    bool insert(std::string_view view) { return views_.insert(view).second; }
    [[nodiscard]] bool contains(std::string_view view) const { return views_.contains(view); }

private:
    static constexpr std::size_t node_estimate = sizeof(void*) * 2 + sizeof(std::string_view) + sizeof(std::size_t);
    // Declared before views_, so the arena is built before the set that allocates from it and
    // destroyed after it; swapping the two members would free the set's memory under it.
    std::pmr::monotonic_buffer_resource arena_;
    std::pmr::unordered_set<std::string_view> views_;
};

}  // namespace

Result<Policy> load_policy(const std::string& path) {
    auto policy = read_policy_file(path);
    if (policy) return std::move(*policy);
    // A fault in reading the file as text becomes LoadJsonFailed, code -100 from
    // scene_error_codes; a parse fault instead keeps the reader's own chain, wrapped in a context
    // text.
    if (const TextFault* text = policy.error().text_fault())
        return std::unexpected(Error::from(SceneError::LoadJsonFailed{path, text->description()}));
    return std::unexpected(policy.error().error("when deserializing loaded json bytes to policy"));
}

Result<void> save_policy(const std::string& path, const Policy& policy) {
    std::string text = serialize_policy(policy);
    // The number from the error's value() is turned into the "<strerror text> (os error N)" form
    // and carried in WriteJsonFailed, code -8.
    if (auto written = replace_file_atomically(path, text); !written)
        return std::unexpected(Error::from(SceneError::WriteJsonFailed{path, os_error_text(written.error().value())}));
    return {};
}

Result<void> add_or_remove_value(std::vector<std::string>& list, std::string_view variable, std::string_view value,
                                 bool remove) {
    auto found = std::find(list.begin(), list.end(), value);
    if (remove) {
        if (found == list.end())
            return std::unexpected(
                Error::from(SceneError::ValueNotExists{std::string(variable), std::string(value)}));
        // Only the first occurrence goes: removing "a" from {"a","b","a"} leaves {"b","a"}.
        list.erase(found);
    } else {
        if (found != list.end())
            return std::unexpected(
                Error::from(SceneError::ValueAreadyExists{std::string(variable), std::string(value)}));
        list.emplace_back(value);
    }
    return {};
}

void remove_listed_values(std::vector<std::string>& list, std::span<const std::string> values) {
    // The set holds views into `values`, which outlives it; repeated entries in `values` are
    // simply not inserted twice.
    ViewSet unwanted(values.size());
    for (const std::string& value : values) unwanted.insert(value);
    // erase_if keeps the order of the remaining elements and removes every copy of a listed value,
    // unlike the one-value removal.
    std::erase_if(list, [&](const std::string& element) { return unwanted.contains(element); });
}

void append_missing_values(std::vector<std::string>& list, std::span<const std::string> values) {
    // The views point into `list` and `values`; reserving first keeps the list's
    // strings where they are while values are appended.
    list.reserve(list.size() + values.size());
    ViewSet present(list.size() + values.size());
    for (const std::string& element : list) present.insert(element);
    for (const std::string& value : values) {
        // insert is false both for values the list already held and for values added earlier in
        // this call: list {"a"} with values {"b","a","b"} becomes {"a","b"}.
        if (present.insert(value)) list.push_back(value);
    }
}

Result<void> change_scene(const SceneContext& ctx, const SceneEdit& edit, std::string_view sync_context) {
    return guarded([&]() -> Result<void> {
        // The lock lives until the lambda returns, so load, edit, save and synchronisation all run
        // under it; loading only after taking it means the edit sees the latest saved scene.
        auto lock = lock_scene(ctx.json_path);
        if (!lock) return std::unexpected(std::move(lock.error()));
        auto policy = load_policy(ctx.json_path);
        if (!policy) return std::unexpected(std::move(policy.error()));
        // An edit failure returns before the save, leaving the scene file untouched.
        if (auto edited = edit(*policy); !edited) return edited;
        if (auto saved = save_policy(ctx.json_path, *policy); !saved) return saved;
        // Only synchronisation errors get the context text; the change is already saved by then,
        // so a failure here still leaves the file changed.
        return with_context(sync_policy(ctx.policy_path, *policy, ctx.sync), std::string(sync_context));
    });
}

Result<KeyList> find_key_list(Policy& policy, std::string_view key, StrListKind kind) {
    // A key such as "exectl.exectl_file_permissive_list" is split into the module path and the
    // variable name, both views into `key`.
    auto [module_path, variable] = split_variable_key(key);
    auto module = find_module(policy, module_path);
    if (!module) {
        return std::unexpected(Error::from(SceneError::General{
            module.error() == ModuleMiss::Root ? "root module not found" : "failed to get mut ref"}));
    }
    auto* values = find_str_list(**module, variable, kind);
    if (values == nullptr) return std::unexpected(Error::from(SceneError::VariableNotFound{std::string(variable)}));
    // The variable view still points into `key`, so the KeyList is valid only while the caller's
    // key string lives; in change_str_list that is ctx.variable_key.
    return KeyList{*module, values, variable};
}

Result<void> change_str_list(const SceneContext& ctx, StrListKind kind, const ListEdit& edit,
                             std::string_view sync_context) {
    return change_scene(
        ctx,
        [&](Policy& policy) -> Result<void> {
            auto list = find_key_list(policy, ctx.variable_key, kind);
            if (!list) return std::unexpected(std::move(list.error()));
            if (auto edited = edit(*list->values, list->variable); !edited) return edited;
            // The mark is set only after a successful edit; the multi-value edits never fail, so
            // their module is marked even when no value changed.
            list->module->section_changed = true;
            return {};
        },
        sync_context);
}

Result<void> update_str_list(const SceneContext& ctx, std::string_view value, StrListKind kind, bool remove) {
    auto edit = [&](std::vector<std::string>& list, std::string_view variable) {
        return add_or_remove_value(list, variable, value, remove);
    };
    return change_str_list(ctx, kind, edit, "when updating str list data");
}

Result<void> multi_update_str_list(const SceneContext& ctx, std::span<const std::string> values, StrListKind kind,
                                   bool remove) {
    auto edit = [&](std::vector<std::string>& list, std::string_view) -> Result<void> {
        if (remove)
            remove_listed_values(list, values);
        else
            append_missing_values(list, values);
        return {};
    };
    return change_str_list(ctx, kind, edit, "when multi updating str list data");
}

Result<void> set_module_status(const SceneContext& ctx, ModuleKind module, std::uint32_t status) {
    return guarded([&]() -> Result<void> {
        // Checked before any lock or load; an out-of-range status or an unknown module is a plain
        // message root with C code 1, while the alarm-status refusal below is a General SceneError
        // with code -100.
        if (status >= 4) return std::unexpected(Error::message("status invalid"));
        auto name = module_name(module);
        if (!name) return std::unexpected(Error::message("module invalid "));
        if (status == 2 && module != ModuleKind::Exectl && module != ModuleKind::Netctl &&
            module != ModuleKind::Devctl)
            return std::unexpected(Error::from(SceneError::General{"only exectl devctl netctl can set alarm status"}));

        return change_scene(
            ctx,
            [&](Policy& policy) -> Result<void> {
                auto target = find_module(policy, *name);
                if (!target) {
                    return std::unexpected(Error::message(
                        target.error() == ModuleMiss::Root ? "error when get module " : "error when get module"));
                }
                // Indexed by status, which is 0..3 here: status 0 gives enabled false, 1 enabled
                // with Disabled interaction, 2 Authorize, 3 Notice.
                static constexpr Interactive interactive_of_status[] = {
                    Interactive::Disabled, Interactive::Disabled, Interactive::Authorize, Interactive::Notice};
                (*target)->enabled = status != 0;
                (*target)->interactive = interactive_of_status[status];
                (*target)->enable_dyn_changed = true;
                return {};
            },
            "when updating module status");
    });
}

Result<std::uint8_t> get_module_status(const SceneContext& ctx, ModuleKind module) {
    // Reads without the scene lock; saves replace the file atomically, so the load sees a whole
    // scene.
    return guarded([&]() -> Result<std::uint8_t> {
        auto policy = load_policy(ctx.json_path);
        if (!policy) return std::unexpected(std::move(policy.error()));
        auto name = module_name(module);
        if (!name) return std::unexpected(Error::message("error when loading module json path"));

        // std::as_const makes the lookup run on a const tree, so this read path cannot change the
        // loaded policy.
        auto target = find_module(std::as_const(*policy), *name);
        if (!target) return std::unexpected(Error::message("get module failed"));

        if (!(*target)->enabled) return std::uint8_t{0};
        // Notice maps to 1 like plain enabled, so a module set to status 3 reads back as 1.
        return static_cast<std::uint8_t>((*target)->interactive == Interactive::Authorize ? 2 : 1);
    });
}

char** get_str_list(const SceneContext& ctx, StrListKind kind, int* count) noexcept {
    try {
        auto policy = load_policy(ctx.json_path);
        if (!policy) {
            log_error_with_causes(policy.error());
            return nullptr;
        }
        // A scene that lacks a module on the key's path has no such list: NULL, the
        // answer the callers already take for an absent list.
        auto target = find_key_list(*policy, ctx.variable_key, kind);
        // Only a load failure is logged; a missing module or variable returns NULL silently.
        if (!target) return nullptr;
        const auto* list = target->values;

        // A value cut at its NUL would show the caller a different value (another
        // path, say); the list is refused whole instead.
        for (const std::string& value : *list) {
            if (value.find('\0') != std::string::npos) {
                log_message(LogLevel::Error, "list " + ctx.variable_key + " holds a value with a NUL character");
                return nullptr;
            }
        }
        return to_c_string_array(*list, count);
    } catch (...) {
        // Anything thrown becomes NULL without a log line, since the function is noexcept and sits
        // under a C caller.
        return nullptr;
    }
}

}  // namespace scene
