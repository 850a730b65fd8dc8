#version 310 es
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Data {
    uint count;
    float values[];
};
void main() {
    values[count] = 1.0;
}
