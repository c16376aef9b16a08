// What the main window keeps of the camera and microphone pass-through: one
// start of a kind at a time, the device chosen for it, and the order in which
// the requests of each device came.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "common/camera/CameraDS.h"
#include "common/task/HeldLock.h"

class PassThroughStarts {
 public:
  PassThroughStarts() = default;
  PassThroughStarts(const PassThroughStarts&) = delete;
  PassThroughStarts& operator=(const PassThroughStarts&) = delete;

  // Held for a whole start of that kind, boxes and chooser included.
  [[nodiscard]] std::unique_lock<CheckedMutex> HoldStart(bool camera) {
    return std::unique_lock<CheckedMutex>(StartLock(camera));
  }
  // The device chosen for a start of that kind; empty for none. Only that
  // start reads and writes it, holding its kind's start lock.
  std::wstring SelectedDeviceName(bool camera) const {
    StartLock(camera).AssertHeld();
    return camera ? m_selectedCameraName : m_selectedMicrophoneName;
  }
  void SetSelectedDeviceName(bool camera, std::wstring name) {
    StartLock(camera).AssertHeld();
    (camera ? m_selectedCameraName : m_selectedMicrophoneName) = std::move(name);
  }

  // ---- the order of a device's requests ----
  // Starts and stops run on threads of their own and on pool workers, so they
  // may act in another order than they came. Each takes a ticket as it comes,
  // and one that a later request overtook leaves the device alone: a stop
  // does not end the stream of a later start (that start released and
  // restarted the device anyway), and a start that a later stop of its phone
  // or a later start overtook starts nothing.

  // A start's ticket, or that of a stop of a stream whose preview went.
  uint64_t TakeTicket(bool camera) {
    Order& order = OrderOf(camera);
    std::lock_guard<CheckedMutex> lock(order.ticketLock);
    return ++order.lastTicket;
  }
  // A phone's stop: it also overtakes that phone's starts that came before it.
  uint64_t TakeStopTicket(bool camera, const DeviceTarget& phone) {
    Order& order = OrderOf(camera);
    std::lock_guard<CheckedMutex> lock(order.ticketLock);
    order.lastStops[KeyOf(phone)] = ++order.lastTicket;
    return order.lastTicket;
  }
  // Whether a later request overtook the start.
  bool Overtaken(bool camera, uint64_t ticket, const DeviceTarget& phone) {
    Order& order = OrderOf(camera);
    std::lock_guard<CheckedMutex> acting(order.actLock);
    return OvertakenLocked(order, ticket, phone);
  }
  // Runs act (a step of the start on the device) unless a later request
  // overtook the start; false when it did. A start that acts overtakes the
  // starts and stops that came before it.
  template <class Act>
  bool ActForStart(bool camera, uint64_t ticket, const DeviceTarget& phone, Act&& act) {
    Order& order = OrderOf(camera);
    std::lock_guard<CheckedMutex> acting(order.actLock);
    if (OvertakenLocked(order, ticket, phone)) return false;
    order.lastStart = ticket;
    {
      // Stops before this start can overtake only starts before it, which
      // this one already did.
      std::lock_guard<CheckedMutex> lock(order.ticketLock);
      std::erase_if(order.lastStops, [ticket](const auto& stop) { return stop.second < ticket; });
    }
    act();
    return true;
  }
  // Runs act (the stop on the device) unless a start that came after the
  // stop has acted; false when one did.
  template <class Act>
  bool ActForStop(bool camera, uint64_t ticket, Act&& act) {
    Order& order = OrderOf(camera);
    std::lock_guard<CheckedMutex> acting(order.actLock);
    if (ticket < order.lastStart) return false;
    act();
    return true;
  }

 private:
  // A phone as a stop names it: the stream's phone has the same id, address
  // and port.
  using PhoneKey = std::tuple<int, std::string, int>;
  static PhoneKey KeyOf(const DeviceTarget& phone) { return {phone.deviceId, phone.ip, phone.port}; }

  struct Order {
    // Held across the device's start and stop calls, so that a request's
    // check and its act are one step; the capture object's lock of the
    // device is taken inside it.
    CheckedMutex actLock;
    uint64_t lastStart = 0;  // under actLock: the latest start that acted
    // A leaf, taken also on the capture thread (while a stop under actLock
    // waits for it).
    CheckedMutex ticketLock;
    uint64_t lastTicket = 0;  // under ticketLock
    // Under ticketLock: each phone's latest stop that came after lastStart.
    std::map<PhoneKey, uint64_t> lastStops;
  };
  Order& OrderOf(bool camera) { return camera ? m_cameraOrder : m_microphoneOrder; }
  bool OvertakenLocked(Order& order, uint64_t ticket, const DeviceTarget& phone) {
    order.actLock.AssertHeld();
    if (ticket < order.lastStart) return true;
    std::lock_guard<CheckedMutex> lock(order.ticketLock);
    const auto stop = order.lastStops.find(KeyOf(phone));
    return stop != order.lastStops.end() && stop->second > ticket;
  }

  CheckedMutex& StartLock(bool camera) const { return camera ? m_cameraStartLock : m_microphoneStartLock; }

  mutable CheckedMutex m_cameraStartLock;
  mutable CheckedMutex m_microphoneStartLock;
  std::wstring m_selectedCameraName;      // under m_cameraStartLock
  std::wstring m_selectedMicrophoneName;  // under m_microphoneStartLock
  Order m_cameraOrder;
  Order m_microphoneOrder;
};
