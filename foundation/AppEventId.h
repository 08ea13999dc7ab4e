#pragma once

// The application events: one row per event in HARLUNE_APP_EVENTS, and
// everything else about the ids is generated from it (the constants, the
// known-id check, the payload-class lookup, the typed posts of
// AppEventBus). Adding an event is adding a row.
//
// A row is EVENT(NAME, number, carrier): the constant APP_EVENT_NAME has the
// number, which is external (the text API's "EVT" command names events by
// it) and must never change; a number that is not listed is not used. The
// carrier is what every event of that id carries and its handlers read:
// - a payload record (a class of foundation/, by value, read with
//   event.GetPayload<Record>());
// - EventCarriesText: the event's string (event.GetString());
// - EventCarriesLong: the event's extra long (event.GetExtraLong()), a
//   connection id (-1 = every connection) unless the row's handler says
//   otherwise;
// - EventCarriesNothing.
#define HARLUNE_APP_EVENTS(EVENT) \
    EVENT(SET_PORT_POWER,                    1, PortPowerControlPayload) \
    EVENT(SEND_CUSTOM_DEVICE_EVENT,          2, AddressConnIdStringPayload) \
    EVENT(SET_CLIENT_DEVICE_EVENT,           3, AddressConnIdStringPayload) \
    EVENT(DEBUG_MODE_FINISHED,               4, EventCarriesNothing) \
    EVENT(TOGGLE_DEBUG_MODE,                 5, EventCarriesNothing) \
    EVENT(SET_DRIVER_DEBUG,                  6, SetDebugLevelPayload) \
    EVENT(SET_SERVER_DEBUG,                  7, SetDebugLevelPayload) \
    EVENT(LOOKUP_STATUS_TEXT,                8, EventCarriesText) \
    EVENT(AUTO_FIND_OFF,                    10, EventCarriesNothing) \
    EVENT(SERVER_FOUND,                     12, LookupStateChangePayload) \
    EVENT(AUTO_REFRESH_TICK,                13, EventCarriesNothing) \
    EVENT(CONNECTION_STATE,                 14, ConnectionEvent) \
    EVENT(DEVICE_STATE,                     15, DeviceEvent) \
    EVENT(PERFORM_USE_DEVICE,               16, QualifiedAddressPayload) \
    EVENT(PERFORM_STOP_USING_DEVICE,        17, QualifiedAddressPayload) \
    EVENT(RENAME_SERVER,                    18, RenameServerPayload) \
    EVENT(LOOKUP_STATE_CONTROL,             20, LookupStateControlEvent) \
    EVENT(ADD_MANUAL_HUB,                   21, HostPortPayload) \
    EVENT(REMOVE_MANUAL_HUB,                22, HostPortPayload) \
    EVENT(ADD_MANUAL_HUB_ONDREL,            23, StringPayload) \
    EVENT(REMOVE_MANUAL_HUB_ONDREL,         24, StringPayload) \
    EVENT(SET_DEVICE_NICKNAME,              25, SetDeviceNicknamePayload) \
    EVENT(RENAME_DEVICE,                    26, AddressConnIdStringPayload) \
    EVENT(DISPLAY_COALESCABLE_MESSAGE_BOX,  27, MessageBoxEvent) \
    EVENT(DISPLAY_SINGLE_MESSAGE_BOX,       28, MessageBoxEvent) \
    EVENT(EXIT_REQUEST,                     29, AppExitRequestPayload) \
    EVENT(CLOSE_CONNECTION,                 31, EventCarriesLong) \
    EVENT(SHUTDOWN_CONNECTIONS,             32, EventCarriesNothing) \
    EVENT(CONNECTIONS_CLOSED,               33, EventCarriesNothing) \
    EVENT(CONNECTION_MANAGER_STOPPED,       34, EventCarriesNothing) \
    EVENT(SHUTDOWN_DRIVER,                  35, EventCarriesNothing) \
    EVENT(SHOW_ABOUT,                       36, EventCarriesNothing) \
    EVENT(SHOW_MAIN_WINDOW,                 37, EventCarriesNothing) \
    EVENT(HIDE_MAIN_WINDOW,                 38, EventCarriesNothing) \
    EVENT(SERVER_CONFIG_CHANGED,            39, ServerConfigChangedEvent) \
    EVENT(LOG_ITEM,                         40, LogItemEvent) \
    EVENT(SHOW_LOG_VIEWER,                  41, EventCarriesNothing) \
    EVENT(SHOW_STATISTICS,                  42, EventCarriesNothing) \
    EVENT(CLEAR_LOG,                        43, EventCarriesNothing) \
    EVENT(LOG_CLEARED,                      44, EventCarriesNothing) \
    EVENT(LOG_VIEWER_SCROLL_TO_END,         45, EventCarriesNothing) \
    EVENT(BIND_ACK,                         46, BindAckEvent) \
    EVENT(UNBIND_ACK,                       47, UnbindAckEvent) \
    EVENT(TOGGLE_AUTO_FIND,                 48, EventCarriesNothing) \
    EVENT(TOGGLE_AUTO_USE_ALL,              49, EventCarriesNothing) \
    EVENT(TOGGLE_AUTO_USE_HUB,              50, ToggleAutoUsePayload) \
    EVENT(TOGGLE_AUTO_USE_DEVICE_PORT,      51, ToggleAutoUsePayload) \
    EVENT(TOGGLE_AUTO_USE_DEVICE,           52, ToggleAutoUsePayload) \
    EVENT(TOGGLE_AUTO_USE_PORT,             53, ToggleAutoUsePayload) \
    EVENT(AUTO_USE_DEVICE_PORT_BY_ADDRESS,  54, QualifiedAddressPayload) \
    EVENT(AUTO_USE_DEVICE_BY_ADDRESS,       55, QualifiedAddressPayload) \
    EVENT(AUTO_USE_HUB_BY_NAME,             56, EventCarriesText) \
    EVENT(AUTO_USE_PORT_BY_ADDRESS,         57, QualifiedAddressPayload) \
    EVENT(USE_DEVICE,                       58, QualifiedAddressPayload) \
    EVENT(STOP_USING_DEVICE,                59, QualifiedAddressPayload) \
    EVENT(TOGGLE_REVERSE_LOOKUP,            60, EventCarriesNothing) \
    EVENT(TOGGLE_SSL_REVERSE_LOOKUP,        61, EventCarriesNothing) \
    EVENT(CLOSE_ALL_CONNECTIONS,            62, EventCarriesNothing) \
    EVENT(CUSTOM_COMMAND,                   63, StringPayload) \
    EVENT(DRIVER_COMMAND,                   64, EventCarriesText) \
    EVENT(CONFIGURE_SERVER,                 65, EventCarriesLong) \
    EVENT(START_SERVER_ADMIN,               66, StartServerAdminPayload) \
    EVENT(REMOTE_EXEC_REQUEST,              67, EncryptedRequest) \
    EVENT(REMOTE_EXEC_RESPONSE,             68, RemoteExecResponse) \
    EVENT(SET_ADMIN_PASSWORD,               71, EncryptedRequest) \
    EVENT(BIND_DEFERRED,                    72, QualifiedAddressPayload) \
    EVENT(IGNORE_DEVICE,                    73, IgnoreDevicePayload) \
    EVENT(PERFORM_IGNORE_DEVICE,            74, IgnoreDevicePayload) \
    EVENT(ADD_REVERSE_CLIENT,               75, ReversePayload) \
    EVENT(REMOVE_REVERSE_CLIENT,            76, ReversePayload) \
    EVENT(LIST_REVERSE_CLIENTS,             77, StringPayload) \
    EVENT(LIST_REVERSE_CLIENTS_ACK,         78, ListReverseClientsAckPayload) \
    EVENT(USER_COMMAND,                     79, EventCarriesText) \
    EVENT(REQUEST_DEVICE_PASSWORD,          80, RequestDevicePasswordPayload) \
    EVENT(USE_DEVICE_WITH_PASSWORD,         81, AddressConnIdStringPayload) \
    EVENT(SAVE_DEVICE_PASSWORD,             82, AddressConnIdStringPayload) \
    EVENT(GET_SSL_PASSWORD,                 83, GetPasswordPayload) \
    EVENT(CUSTOM_DEVICE_EVENT,              84, AddressConnIdStringPayload) \
    EVENT(RENAME_SERVER_BY_HOSTNAME_PORT,   85, RenameServerByHostnamePortEvent) \
    EVENT(CLEAR_AUTO_USE,                   86, ClearAutoUsePayload) \
    EVENT(STOP_USING_ALL,                   87, StringPayload) \
    EVENT(STOP_USING_ALL_LOCAL,             88, EventCarriesNothing) \
    EVENT(POWER_CYCLE_PORT,                 89, QualifiedAddressPayload) \
    EVENT(INSTALL_UNINSTALL_SERVICE,        90, EventCarriesNothing) \
    EVENT(IPC_REQUEST,                      91, IPCRequestPayload) \
    EVENT(CREATE_PROTOCOL_HANDLER,          92, EventCarriesLong) \
    EVENT(LATENCY_STATISTIC,                93, ConnectionLatencyStatisticPayload) \
    EVENT(TOGGLE_ONDREL,                    95, ToggleOndrelPayload) \
    EVENT(MANUAL_LOOKUP_REFRESH,            96, EventCarriesLong) \
    EVENT(RETRY_TOGGLE_ONDREL,              99, EventCarriesNothing) \
    EVENT(HOT_KEYS_CHANGED,                100, EventCarriesNothing) \
    EVENT(MANAGE_IGNORED_DEVICES,          101, AddressConnIdStringPayload) \
    EVENT(GET_IGNORE_LIST,                 102, AddressConnIdStringPayload) \
    EVENT(IGNORE_LIST,                     103, EventCarriesText) \
    EVENT(REMOVE_IGNORED_DEVICE,           104, AddressConnIdStringPayload) \
    EVENT(COM_PORT_ADDED,                  105, ComPortAddedPayload) \
    EVENT(DEVICE_COM_PORT_NAME,            106, AddressConnIdStringPayload) \
    EVENT(GET_TIME_IN_USE,                 107, AddressConnIdStringPayload) \
    EVENT(TIME_IN_USE_ACK,                 108, GetTimeInUseAckPayload) \
    EVENT(PAUSE_CONNECTING,                109, EventCarriesNothing) \
    EVENT(RESUME_CONNECTING,               110, EventCarriesNothing) \
    EVENT(CLAIM_PORT,                      111, QualifiedAddressPayload) \
    EVENT(RELEASE_PORT,                    112, QualifiedAddressPayload)

// The carriers that are not payload records.
struct EventCarriesNothing {};
struct EventCarriesText {};
struct EventCarriesLong {};

template <typename Carrier>
inline constexpr bool isPayloadRecord = true;
template <>
inline constexpr bool isPayloadRecord<EventCarriesNothing> = false;
template <>
inline constexpr bool isPayloadRecord<EventCarriesText> = false;
template <>
inline constexpr bool isPayloadRecord<EventCarriesLong> = false;

class AddressConnIdStringPayload;
class AppExitRequestPayload;
class BindAckEvent;
class ClearAutoUsePayload;
class ComPortAddedPayload;
class ConnectionEvent;
class ConnectionLatencyStatisticPayload;
class DeviceEvent;
class EncryptedRequest;
class GetPasswordPayload;
class GetTimeInUseAckPayload;
class HostPortPayload;
class IPCRequestPayload;
class IgnoreDevicePayload;
class ListReverseClientsAckPayload;
class LogItemEvent;
class LookupStateChangePayload;
class LookupStateControlEvent;
class MessageBoxEvent;
class PortPowerControlPayload;
class QualifiedAddressPayload;
class RemoteExecResponse;
class RenameServerByHostnamePortEvent;
class RenameServerPayload;
class RequestDevicePasswordPayload;
class ReversePayload;
class ServerConfigChangedEvent;
class SetDebugLevelPayload;
class SetDeviceNicknamePayload;
class StartServerAdminPayload;
class StringPayload;
class ToggleAutoUsePayload;
class ToggleOndrelPayload;
class UnbindAckEvent;

// An application event id together with the type of what it carries. It
// converts to its number wherever an int is wanted (binding, comparing,
// switch labels); AppEventBus's posts take it whole, so that posting the
// wrong carrier does not compile.
template <typename Carrier>
struct AppEvent {
    int id;
    constexpr operator int() const { return id; }
};

#define HARLUNE_APP_EVENT_CONSTANT(name, number, carrier) inline constexpr AppEvent<carrier> APP_EVENT_##name{number};
HARLUNE_APP_EVENTS(HARLUNE_APP_EVENT_CONSTANT)
#undef HARLUNE_APP_EVENT_CONSTANT

// True for every number listed in the table.
bool isKnownAppEventId(int id);

// The class name of the payload record that events of this id carry, or null
// when they carry none (nothing, a text or a number) or the id is not
// known. An event built from outside input must carry exactly this record.
const char* appEventPayloadClass(int id);
