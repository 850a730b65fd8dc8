#version 300 es
// Passes a position and a colour through.
in vec4 position;
in vec3 colour;
out vec3 vColour;
uniform mat4 mvp;
void main() {
    vColour = colour;
    gl_Position = mvp * position;
}
