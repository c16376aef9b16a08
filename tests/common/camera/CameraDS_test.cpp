/*
 * Checks the sample receiver by itself, with no graph: it answers for its own interfaces, clears
 * the pointer for others and counts no references, so it can live on the stack.
 */
#include "common/camera/CameraDS.h"

#include <gtest/gtest.h>

TEST(CameraDS, ReceiverAnswersItsOwnInterfacesWithoutAReference) {
  SplGrabberCB_ receiver;
  void* out = nullptr;
  EXPECT_EQ(receiver.QueryInterface(IID_ISampleGrabberCB, &out), S_OK);
  EXPECT_EQ(out, static_cast<ISampleGrabberCB*>(&receiver));
  EXPECT_EQ(receiver.QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(receiver.QueryInterface(IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(receiver.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(receiver.AddRef(), 0u);
  EXPECT_EQ(receiver.Release(), 0u);
}
