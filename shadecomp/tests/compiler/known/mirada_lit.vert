attribute highp vec3 fm_position;
attribute mediump vec3 fm_normal;
attribute mediump vec3 fm_color;
uniform highp mat4 fm_local_to_clip_matrix;
uniform highp mat4 fm_local_to_world_matrix;
uniform highp vec4 fm_view_position;
uniform highp vec4 fm_light_position[2];
uniform highp vec4 fm_light_direction[2];
varying mediump vec3 v_normal;
varying mediump float v_distance;
varying mediump vec3 v_half_direction[2];
varying mediump vec3 v_color;
varying mediump vec3 v_light_direction;
void main()
{
        vec4 world = fm_local_to_world_matrix * vec4(fm_position, 1.0);
        vec3 view = fm_view_position.xyz - world.xyz;
        v_distance = length(view);
        v_distance = max(v_distance, 0.01);
        view = view / v_distance;
        v_normal = normalize(mat3(fm_local_to_world_matrix) * fm_normal);
        vec3 l0 = normalize(fm_light_position[0].xyz - world.xyz * fm_light_position[0].w);
        vec3 l1 = normalize(fm_light_direction[1].xyz);
        v_half_direction[0] = normalize(l0 + view);
        v_half_direction[1] = normalize(l1 + view);
        v_light_direction = normalize(fm_light_direction[0].xyz) * 0.5;
        vec3 toLight0 = fm_light_position[0].xyz - world.xyz;
        float attenuation0 = 1.0 / (1.0 + 0.05 * dot(toLight0, toLight0));
        float facing = max(dot(v_normal, view), 0.0);
        float rim = (1.0 - facing) * (1.0 - facing);
        float spot = smoothstep(0.5, 0.9, dot(-normalize(toLight0), normalize(fm_light_direction[0].xyz)));
        v_color = fm_color * (0.75 + 0.25 * attenuation0 * spot) + vec3(rim * 0.1);
        v_half_direction[0] = v_half_direction[0] * (0.5 + 0.5 * attenuation0);
        gl_Position = fm_local_to_clip_matrix * vec4(fm_position, 1.0);
}
