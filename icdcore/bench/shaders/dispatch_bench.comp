#version 450
layout(local_size_x = 8, local_size_y = 8) in;
shared uint scratch[64];
void main() {
    scratch[gl_LocalInvocationIndex] = gl_NumWorkGroups.x;
}
