#include "app/ui/window/detail_pane.h"

#include <cstdlib>
#include <utility>

#include <gtk/gtk.h>

#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include "app/i18n/i18n.h"
#include "app/ui/state/detail_pane.h"
#include "app/ui/window/accessible.h"
#include "core/log.h"

namespace tidelark::ui {

namespace {

wxString text(std::uint8_t lang, std::string_view key) { return wxString::FromUTF8(i18n::tr(lang, key)); }

bool web_view_forced_off() {
    const char* value = std::getenv(NO_WEBVIEW_ENV);
    return value != nullptr && *value != '\0';
}

// One boolean of the accessibility bus's status object; false when the bus
// or the property cannot be read. The launcher is not started for the question.
bool a11y_status(GDBusConnection* bus, const char* property) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        1000, nullptr, nullptr);
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

}  // namespace

bool screen_reader_running() {
    // A connection of its own to the session bus the environment names now,
    // so the answer never comes from a bus cached for another session.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus == nullptr) return false;
    // A desktop with its screen reader on says so; a screen reader started by
    // hand switches the toolkits' accessibility on.
    const bool running = a11y_status(bus, "ScreenReaderEnabled") || a11y_status(bus, "IsEnabled");
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return running;
}

bool description_as_text() { return web_view_forced_off() || screen_reader_running(); }

DetailControl DetailControl::create(wxWindow* parent, wxSizer* sizer, std::uint8_t lang) {
    DetailControl detail;
    detail.lang_ = lang;
    const auto logger = log::target("tidelark::detail_pane");
    const bool forced_off = web_view_forced_off();
    // With a screen reader the pane is the text form: the web engine shows
    // the screen reader its page only partly (see README).
    const bool reader = !forced_off && screen_reader_running();
    if (!forced_off && !reader && wxWebView::IsBackendAvailable(wxWebViewBackendWebKit)) {
        wxWebView* view = wxWebView::New(parent, wxID_ANY, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                                         wxWebViewBackendWebKit, 0, text(lang, "detail.description"));
        // A backend that makes no view leaves the pane without a control.
        if (view == nullptr) return detail;
        view->EnableContextMenu(false);
        view->EnableAccessToDevTools(false);
        view->EnableHistory(false);
        view->AddScriptMessageHandler(wxString(BRIDGE_HANDLER.data(), BRIDGE_HANDLER.size()));
        view->AddUserScript(wxString::FromUTF8(bridge_script()), wxWEBVIEW_INJECT_AT_DOCUMENT_START);
        set_accessible_name(*view, text(lang, "detail.description"));
        // wx wraps the page in a scrolled window that GTK lets take the focus
        // itself: keys then never reach the page. Only the page takes it.
        gtk_widget_set_can_focus(GTK_WIDGET(view->GetHandle()), FALSE);
        sizer->Add(view, 3, wxEXPAND | wxALL, 4);
        detail.web_view_ = view;
        return detail;
    }
    if (forced_off) {
        logger->debug("Web-Ansicht per {} abgeschaltet — Beschreibung als Textfeld", NO_WEBVIEW_ENV);
    } else if (reader) {
        logger->info("Bildschirmleser aktiv — Beschreibung als Textfeld");
    } else {
        logger->info("WebView2 nicht verfügbar — Beschreibung als Textfeld");
    }
    detail.text_ = new wxTextCtrl(parent, wxID_ANY, text(lang, "player.no_episode"), wxDefaultPosition, wxDefaultSize,
                                  wxTE_MULTILINE | wxTE_READONLY);
    set_accessible_name(*detail.text_, text(lang, "detail.description"));
    sizer->Add(detail.text_, 2, wxEXPAND | wxALL, 4);
    detail.links_ = new wxListBox(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    set_accessible_name(*detail.links_, text(lang, "detail.links"));
    sizer->Add(detail.links_, 1, wxEXPAND | wxALL, 4);
    return detail;
}

wxWindow* DetailControl::window() const {
    if (web_view_ != nullptr) return web_view_;
    return text_;
}

void DetailControl::focus() {
    if (web_view_ != nullptr) {
        web_view_->SetFocus();
        // wx focuses its scrolled window around the page; the page needs it.
        gtk_widget_grab_focus(GTK_WIDGET(web_view_->GetNativeBackend()));
        return;
    }
    if (text_ != nullptr) text_->SetFocus();
}

void DetailControl::set_content(DetailContent content) {
    if (web_view_ != nullptr) {
        if (html_ && *html_ == content.html) return;
        web_view_->SetPage(wxString::FromUTF8(content.html), wxString());
        web_view_->ClearHistory();
        html_ = std::move(content.html);
        ++page_loads_;
        return;
    }
    if (text_ != nullptr) text_->ChangeValue(wxString::FromUTF8(content.text));
    link_urls_.clear();
    if (links_ != nullptr) {
        links_->Clear();
        for (TextLink& link : content.links) {
            links_->Append(wxString::FromUTF8(link.text));
            link_urls_.push_back(std::move(link.href));
        }
    }
}

std::optional<std::string> DetailControl::link_at(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= link_urls_.size()) return std::nullopt;
    return link_urls_[static_cast<std::size_t>(row)];
}

bool DetailControl::system_is_dark() { return wxSystemSettings::GetAppearance().IsDark(); }

void DetailControl::apply_language(std::uint8_t lang) {
    lang_ = lang;
    if (web_view_ != nullptr) set_accessible_name(*web_view_, text(lang, "detail.description"));
    if (text_ != nullptr) set_accessible_name(*text_, text(lang, "detail.description"));
    if (links_ != nullptr) set_accessible_name(*links_, text(lang, "detail.links"));
}

void bind_detail_events(const SharedState& cell, DetailControl& detail) {
    if (wxWebView* view = detail.web_view()) {
        view->Bind(wxEVT_WEBVIEW_NAVIGATING, [cell](wxWebViewEvent& event) {
            if (on_detail_navigating(*cell, std::string(event.GetURL().utf8_str()))) event.Veto();
        });
        view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [cell](wxWebViewEvent& event) {
            on_detail_new_window(*cell, std::string(event.GetURL().utf8_str()));
        });
        view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [cell](wxWebViewEvent& event) {
            on_detail_script_message(*cell, std::string(event.GetString().utf8_str()));
        });
        return;
    }
    if (wxListBox* links = detail.link_list()) {
        const DetailControl* control = &detail;
        links->Bind(wxEVT_KEY_DOWN, [cell, control, links](wxKeyEvent& event) {
            if (event.GetKeyCode() != WXK_RETURN) {
                event.Skip();
                return;
            }
            on_detail_link_activated(*cell, control->link_at(links->GetSelection()));
        });
        links->Bind(wxEVT_LISTBOX_DCLICK, [cell, control, links](wxCommandEvent&) {
            on_detail_link_activated(*cell, control->link_at(links->GetSelection()));
        });
    }
}

}  // namespace tidelark::ui
