precision mediump float;
uniform samplerCube uniSamplerCubeRad;
uniform samplerCube uniSamplerCubeRad2;
uniform float uniSamplerCubeDistance;
uniform float uniSamplerCubeDistance2;
uniform vec3 uniViewDir;
void main()
{
        vec3 a = textureCube(uniSamplerCubeRad, uniViewDir).rgb;
        vec3 b = textureCube(uniSamplerCubeRad2, uniViewDir).rgb;
        float w = uniSamplerCubeDistance / (uniSamplerCubeDistance + uniSamplerCubeDistance2);
        vec3 c = mix(a, b, w);
        c = clamp(c, 0.0, 1.0);
        float l = dot(c, vec3(0.299, 0.587, 0.11400000000000000));
        gl_FragColor = vec4(c * (1.0 + l), l * l);
}
