/*
 * Maps a status code to a fixed text, which is the enumerator's name without its OBS_STATUS_
 * prefix.
 */
#include <obs_sdk.h>

// Returns string literals, so the pointer stays valid for the whole run and the caller must not
// free or modify it. OBS_STATUS_AccessDenied, for example, gives "AccessDenied".
const char* obs_get_status_name(obs_status status) {
  switch (status) {
    case OBS_STATUS_OK:
      return "OK";
    case OBS_STATUS_InitCurlFailed:
      return "InitCurlFailed";
    case OBS_STATUS_InternalError:
      return "InternalError";
    case OBS_STATUS_OutOfMemory:
      return "OutOfMemory";
    case OBS_STATUS_Interrupted:
      return "Interrupted";
    case OBS_STATUS_FailedToInitializeRequest:
      return "FailedToInitializeRequest";
    case OBS_STATUS_XmlParseFailure:
      return "XmlParseFailure";
    case OBS_STATUS_NameLookupError:
      return "NameLookupError";
    case OBS_STATUS_FailedToConnect:
      return "FailedToConnect";
    case OBS_STATUS_ServerFailedVerification:
      return "ServerFailedVerification";
    case OBS_STATUS_ConnectionFailed:
      return "ConnectionFailed";
    case OBS_STATUS_RequestTimeout:
      return "RequestTimeout";
    case OBS_STATUS_NetworkTransferError:
      return "NetworkTransferError";
    case OBS_STATUS_InvalidParameter:
      return "InvalidParameter";
    case OBS_STATUS_OpenFileFailed:
      return "OpenFileFailed";
    case OBS_STATUS_AccessDenied:
      return "AccessDenied";
    case OBS_STATUS_NoSuchBucket:
      return "NoSuchBucket";
    case OBS_STATUS_EntityTooLarge:
      return "EntityTooLarge";
    case OBS_STATUS_HttpErrorOther:
      return "HttpErrorOther";
    case OBS_STATUS_MalformedPolicy:
      return "MalformedPolicy";
    case OBS_STATUS_MalformedXml:
      return "MalformedXml";
    case OBS_STATUS_MethodNotAllowed:
      return "MethodNotAllowed";
    case OBS_STATUS_SignatureDoesNotMatch:
      return "SignatureDoesNotMatch";
    case OBS_STATUS_ServerInternalError:
      return "ServerInternalError";
    case OBS_STATUS_SlowDown:
      return "SlowDown";
    // Catches values without a case above, so the result is never null. Because of this default,
    // compilers' usual switch warnings do not report a missing enumerator: a status added to the
    // enum needs its own case here, or it reads as "Unknown".
    default:
      return "Unknown";
  }
}
