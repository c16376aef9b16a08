// <gl/GL.h>: the strings of the thread's current OpenGL context.
#pragma once
#include <windows.h>

typedef unsigned int GLenum;
typedef unsigned char GLubyte;
#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03

// Null without a current context or for another name.
const GLubyte* glGetString(GLenum name);
