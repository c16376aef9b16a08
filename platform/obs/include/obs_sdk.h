// The object-storage C SDK subset the client calls: initialisation, option
// records and a single-object put with callbacks. A put is a signed HTTP PUT
// (S3-compatible signature version 4) through libcurl.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum obs_status {
  OBS_STATUS_OK = 0,
  OBS_STATUS_InitCurlFailed = 1,
  OBS_STATUS_InternalError = 2,
  OBS_STATUS_OutOfMemory = 3,
  OBS_STATUS_Interrupted = 4,  // the caller ended the put (data or interrupt callback)
  OBS_STATUS_FailedToInitializeRequest = 6,
  OBS_STATUS_XmlParseFailure = 23,
  OBS_STATUS_NameLookupError = 33,
  OBS_STATUS_FailedToConnect = 34,
  OBS_STATUS_ServerFailedVerification = 35,  // TLS peer or host check failed
  OBS_STATUS_ConnectionFailed = 36,          // dropped, reset or stalled
  OBS_STATUS_RequestTimeout = 37,            // the whole transfer ran out of time
  OBS_STATUS_NetworkTransferError = 38,
  OBS_STATUS_InvalidParameter = 39,
  OBS_STATUS_OpenFileFailed = 41,
  OBS_STATUS_AccessDenied = 43,
  OBS_STATUS_NoSuchBucket = 60,
  OBS_STATUS_EntityTooLarge = 61,
  OBS_STATUS_HttpErrorOther = 70,  // a refusal this table does not name
  OBS_STATUS_MalformedPolicy = 82,
  OBS_STATUS_MalformedXml = 84,
  OBS_STATUS_MethodNotAllowed = 88,
  OBS_STATUS_SignatureDoesNotMatch = 112,
  OBS_STATUS_ServerInternalError = 113,
  OBS_STATUS_SlowDown = 114,
  OBS_STATUS_BUTT
} obs_status;

typedef enum obs_protocol { OBS_PROTOCOL_HTTPS = 0, OBS_PROTOCOL_HTTP = 1 } obs_protocol;

// Virtual-host style puts to "<bucket>.<host>"; a host that is an IP address
// or "localhost" cannot carry a bucket label and gets the path style.
typedef enum obs_uri_style { OBS_URI_STYLE_VIRTUALHOST = 0, OBS_URI_STYLE_PATH = 1 } obs_uri_style;

typedef enum obs_canned_acl {
  OBS_CANNED_ACL_PRIVATE = 0,
  OBS_CANNED_ACL_PUBLIC_READ = 1,
  OBS_CANNED_ACL_PUBLIC_READ_WRITE = 2,
  OBS_CANNED_ACL_AUTHENTICATED_READ = 3
} obs_canned_acl;

// 0 sends no class: the bucket's own applies.
typedef enum obs_storage_class {
  OBS_STORAGE_CLASS_BUCKET_DEFAULT = 0,
  OBS_STORAGE_CLASS_INFREQUENT = 1,
  OBS_STORAGE_CLASS_STANDARD = 2,
  OBS_STORAGE_CLASS_ARCHIVE = 3
} obs_storage_class;

typedef struct obs_bucket_context {
  char* host_name;  // "host" or "host:port"
  char* bucket_name;
  obs_protocol protocol;
  obs_uri_style uri_style;
  char* access_key;
  char* secret_access_key;
  char* token;   // security token of a temporary credential, or null
  char* region;  // signing region; null: taken from the host name
} obs_bucket_context;

typedef struct obs_http_request_option {
  int connect_time;        // seconds to establish the connection
  int speed_limit;         // bytes per second below which ...
  int speed_time;          // ... for this many seconds the transfer fails
  int max_connected_time;  // seconds for the whole transfer, 0 for none
} obs_http_request_option;

// Asked with the put's callback data while a put runs, also while its
// transfer stalls (at least about once a second); non-zero ends the put, which
// then completes with OBS_STATUS_Interrupted.
typedef int(obs_interrupt_callback)(void* callback_data);

typedef struct obs_options {
  obs_bucket_context bucket_options;
  obs_http_request_option request_options;
  obs_interrupt_callback* interrupt_callback;  // null: the caller never interrupts
} obs_options;

typedef struct obs_put_properties {
  const char* content_type;  // null: "application/octet-stream"
  const char* md5;           // base64 Content-MD5 of the body, or null
  const char* cache_control;
  const char* content_disposition_filename;
  obs_canned_acl canned_acl;
  obs_storage_class storage_class;
} obs_put_properties;

// Server-side encryption; only the all-zero block (none) is supported.
typedef struct obs_encryption_params {
  int encryption_type;
  char* kms_key_id;
  char* customer_key;
  char* customer_key_md5;
  char* customer_algorithm;
  char* kms_algorithm;
  char* reserved;
} obs_encryption_params;

typedef struct obs_name_value {
  const char* name;
  const char* value;
} obs_name_value;

typedef struct obs_response_properties {
  const char* request_id;
  const char* content_type;
  uint64_t content_length;
  const char* server;
  const char* etag;
  int64_t last_modified;  // seconds since 1970, -1 when not given
} obs_response_properties;

// Parts of the storage's error reply; never the whole reply, which may echo
// the request's credential.
typedef struct obs_error_details {
  const char* message;
  const char* resource;
  const char* further_details;  // the storage's error code
  int extra_details_count;
  const obs_name_value* extra_details;
} obs_error_details;

typedef obs_status(obs_response_properties_callback)(const obs_response_properties* properties, void* callback_data);
typedef void(obs_response_complete_callback)(obs_status status, const obs_error_details* error, void* callback_data);
// Fills up to buffer_size bytes; returns the count, 0 to end the body (before
// the content length is reached this ends the put with OBS_STATUS_Interrupted).
typedef int(obs_put_object_data_callback)(int buffer_size, char* buffer, void* callback_data);
typedef void(obs_progress_callback)(uint64_t transferred, uint64_t total, void* callback_data);

typedef struct obs_response_handler {
  obs_response_properties_callback* properties_callback;
  obs_response_complete_callback* complete_callback;
} obs_response_handler;

typedef struct obs_put_object_handler {
  obs_response_handler response_handler;
  obs_put_object_data_callback* put_object_data_callback;
  obs_progress_callback* progress_callback;
} obs_put_object_handler;

obs_status obs_initialize(int flags);
void obs_deinitialize(void);
obs_status initialize_break_point_lock(void);
void deinitialize_break_point_lock(void);

void init_obs_options(obs_options* options);
void init_put_properties(obs_put_properties* properties);

// Runs the put on the caller's thread and returns when it has ended; the
// complete callback is called exactly once, with the outcome.
void put_object(const obs_options* options, char* key, uint64_t content_length, obs_put_properties* put_properties,
                obs_encryption_params* encryption_params, obs_put_object_handler* handler, void* callback_data);

// The status's name ("OK", "SignatureDoesNotMatch", ...); "Unknown" for none.
const char* obs_get_status_name(obs_status status);

#ifdef __cplusplus
}
#endif
