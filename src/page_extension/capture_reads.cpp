// Loaded by the program's web processes: the main frame of the program's own page gets
// `__TESVAR_CAPTURE_READ__`, which mixes and drains the running capture right here in the web
// process, from the memory the capture writes (handed over by the program), with the same code,
// locks and texts as the program's read command, and so without a message to the program.
// It answers the chunks' texts, or an error text, or null when this process cannot read the
// capture itself (the page then asks the program's command, which drains the same capture).
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/page_memory.hpp"
#include "capture_share.hpp"

namespace {

using namespace tesvar;

struct Reader {
    std::string origin;  // the program's page origin
    int fd = -1;
    platform::PageMapping header_pages;
    platform::PageMapping capture_pages;

    capture_share::Header* header() const { return reinterpret_cast<capture_share::Header*>(header_pages.bytes()); }
};

Reader& reader() {
    static Reader state;
    return state;
}

bool within(uint64_t offset, uint64_t floats, uint64_t size) {
    return offset >= capture_share::kHeaderBytes && offset <= size && floats <= (size - offset) / sizeof(float) &&
           offset % alignof(float) == 0;
}

// Where the running capture's samples are, mapped again when a capture of another size began.
// Every field is read once: the program may not be the only one writing them.
Result<capture_share::Samples> locate(const capture_share::Header& header) {
    const auto unreachable = [] { return fail(std::string(capture_share::kUnreachable)); };
    auto& state = reader();
    if (!capture_share::read_once(header.running)) return fail(std::string(capture_share::kNotRunning));
    const uint64_t size = capture_share::read_once(header.size);
    const uint64_t system_offset = capture_share::read_once(header.system_offset);
    const uint64_t system_capacity = capture_share::read_once(header.system_capacity);
    const uint64_t microphone_offset = capture_share::read_once(header.microphone_offset);
    const uint64_t microphone_capacity = capture_share::read_once(header.microphone_capacity);
    // No capture of the program's is larger, whoever grew the file.
    if (size > capture_share::largest_size() || !within(system_offset, system_capacity, size) ||
        !within(microphone_offset, microphone_capacity, size))
        return unreachable();
    if (size != state.capture_pages.size()) {
        state.capture_pages = {};
        auto mapped = platform::page_memory_map_file(state.fd, size);
        if (!mapped) return unreachable();
        state.capture_pages = std::move(*mapped);
    }
    char* base = state.capture_pages.bytes();
    return capture_share::Samples{{reinterpret_cast<float*>(base + system_offset), system_capacity},
                                  {reinterpret_cast<float*>(base + microphone_offset), microphone_capacity},
                                  capture_share::read_once(header.microphone_present) != 0};
}

JSCValue* read_capture(gpointer) {
    JSCContext* context = jsc_context_get_current();
    auto& state = reader();
    if (!state.header_pages) return jsc_value_new_null(context);
    const uint64_t magic = capture_share::header_magic(*state.header());
    if (magic == 0) return jsc_value_new_string(context, std::string(capture_share::kNotRunning).c_str());
    if (magic != capture_share::kMagic) return jsc_value_new_null(context);
    std::string joined;
    Result<size_t> drained = fail("");
    try {
        drained = capture_share::drain(*state.header(), locate, joined);
    } catch (const std::exception& error) {
        return jsc_value_new_string(context, (std::string("audio capture task panicked: ") + error.what()).c_str());
    } catch (...) {
        return jsc_value_new_string(context, "audio capture task panicked");
    }
    if (!drained) {
        if (drained.error() == capture_share::kUnreachable) return jsc_value_new_null(context);
        return jsc_value_new_string(context, drained.error().c_str());
    }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    texts.reserve(*drained);
    for (size_t i = 0; i < *drained; ++i) {
        texts.push_back(joined.substr(i * audio_pcm::kChunkTextLength, audio_pcm::kChunkTextLength));
        pointers.push_back(texts.back().c_str());
    }
    pointers.push_back(nullptr);
    return jsc_value_new_array_from_strv(context, pointers.data());
}

bool is_own_page(const char* uri) {
    const std::string_view text = uri ? uri : "";
    const std::string_view origin = reader().origin;
    return !origin.empty() && text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame) || !is_own_page(webkit_frame_get_uri(frame))) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* read = jsc_value_new_function(context, "read", G_CALLBACK(read_capture), nullptr, nullptr, JSC_TYPE_VALUE, 0);
    jsc_value_object_define_property_data(global, "__TESVAR_CAPTURE_READ__", JSC_VALUE_PROPERTY_CONFIGURABLE, read);
    g_object_unref(read);
    g_object_unref(global);
    g_object_unref(context);
}

void on_memory(GObject* source, GAsyncResult* result, gpointer) {
    WebKitUserMessage* reply =
        webkit_web_extension_send_message_to_context_finish(WEBKIT_WEB_EXTENSION(source), result, nullptr);
    if (!reply) return;
    GUnixFDList* list = webkit_user_message_get_fd_list(reply);
    const int fd = list && g_unix_fd_list_get_length(list) == 1 ? g_unix_fd_list_get(list, 0, nullptr) : -1;
    g_object_unref(reply);
    if (fd < 0) return;
    auto header = platform::page_memory_map_file(fd, capture_share::kHeaderBytes);
    if (!header) {
        ::close(fd);
        return;
    }
    reader().fd = fd;
    reader().header_pages = std::move(*header);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* user_data) {
    guint32 version = 0;
    const char* origin = nullptr;
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(us)"))) return;
    g_variant_get(data, "(u&s)", &version, &origin);
    if (version != platform::kPageExtensionVersion) return;  // built for another program
    reader().origin = origin;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
    webkit_web_extension_send_message_to_context(extension, webkit_user_message_new(platform::kPageMemoryMessage, nullptr),
                                                 nullptr, on_memory, nullptr);
}
